/*
 * Turns raw code addresses into readable text while a fatal signal is being handled. captureFrames
 * fills the array, interruptedAddress and interruptedFrame tell where the handler's own frames
 * end, and describeFrame writes one frame per call. It asks dladdr first and falls back to
 * lookupInFile, which reads the module's ELF file, when dladdr gives no symbol name. Text goes
 * through Out into the caller's buffer and the working data sits on the stack, so calls share no
 * state of this code.
 */
#include "app/core/services/crash_stack.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>

#ifdef QV_HAVE_DEMANGLE_CALLBACK
// The compiler runtime's demangler that reports its output through a callback and keeps its
// working state on the stack (no allocation).
extern "C" int __gcclibcxx_demangle_callback(const char* mangled, void (*callback)(const char*, size_t, void*),
                                             void* opaque);
#endif

namespace quorvel::crash {

namespace {

// Appends to a fixed buffer and drops what does not fit. len excludes the NUL and stays below cap,
// so a cap of 8 stores at most 7 characters.
struct Out {
  char* buf;
  size_t cap;
  size_t len = 0;
  void put(const char* s, size_t n) {
    for (size_t i = 0; i < n && len + 1 < cap; ++i) buf[len++] = s[i];
    if (cap) buf[len < cap ? len : cap - 1] = '\0';
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void hex(uintptr_t v) {
    char tmp[2 + 2 * sizeof v];
    int n = 0;
    // Digits come out lowest first and are put in reverse: 0x1c yields 'c', then '1'. The body
    // runs once even for 0, which prints as 0x0.
    do {
      const int d = static_cast<int>(v & 0xF);
      tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v >>= 4;
    } while (v && n < static_cast<int>(sizeof tmp));
    put("0x");
    while (n > 0) put(&tmp[--n], 1);
  }
  void dec(long v) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 23);
    while (n > 0) put(&tmp[--n], 1);
  }
};

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// pread may deliver fewer bytes than asked, so the loop continues from where it stopped. End of
// file (r is 0) counts as failure, so callers do not parse a half-filled struct.
bool readAt(int fd, void* dst, size_t n, uint64_t offset) {
  auto* p = static_cast<char*>(dst);
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

// The function symbol of `address` in the ELF file at `path` (loaded at `base`), from its full
// symbol table when it has one, else its dynamic symbols. Writes the name into `name` and the
// symbol's start into `symbolAddress`.
bool lookupInFile(const char* path, uintptr_t base, uintptr_t address, char* name, size_t nameCap,
                  uintptr_t& symbolAddress) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool found = false;
  Elf64_Ehdr eh;
  if (readAt(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr)) {
    // Where the image's addresses start: the lowest loaded segment, page aligned.
    uint64_t firstLoad = UINT64_MAX;
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (!readAt(fd, &ph, sizeof ph, eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize)) break;
      if (ph.p_type == PT_LOAD && ph.p_vaddr < firstLoad) firstLoad = ph.p_vaddr;
    }
    if (firstLoad == UINT64_MAX) firstLoad = 0;
    // Rounds down to a 4096-byte page: 0x400238 becomes 0x400000.
    firstLoad &= ~static_cast<uint64_t>(0xFFF);
    // An ET_DYN image can load anywhere, so the address is moved back into the file's own
    // numbering: base 0x7f0000000000, firstLoad 0 and address 0x7f0000001234 give 0x1234.
    // Otherwise the symbols already hold run-time addresses.
    const uint64_t target = eh.e_type == ET_DYN ? address - base + firstLoad : address;

    Elf64_Shdr symtab{}, strtab{};
    bool haveSymtab = false;
    for (int pass = 0; pass < 2 && !haveSymtab; ++pass) {
      const uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
      for (int i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!readAt(fd, &sh, sizeof sh, eh.e_shoff + static_cast<uint64_t>(i) * sizeof sh)) break;
        // sh_link is the section index of the string table that holds the symbols' names; a table
        // whose link lies outside the section headers is passed over.
        if (sh.sh_type != wanted || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum) continue;
        Elf64_Shdr link;
        if (!readAt(fd, &link, sizeof link, eh.e_shoff + static_cast<uint64_t>(sh.sh_link) * sizeof link)) break;
        symtab = sh;
        strtab = link;
        haveSymtab = true;
        break;
      }
    }
    if (haveSymtab) {
      Elf64_Sym best{};
      bool haveBest = false;
      // A fixed chunk lets a table of any length be scanned without allocating: 300 symbols are
      // read as 128, 128 and 44.
      Elf64_Sym chunk[128];
      const uint64_t count = symtab.sh_size / sizeof(Elf64_Sym);
      for (uint64_t start = 0; start < count; start += 128) {
        const uint64_t n = count - start < 128 ? count - start : 128;
        if (!readAt(fd, chunk, n * sizeof(Elf64_Sym), symtab.sh_offset + start * sizeof(Elf64_Sym))) break;
        for (uint64_t k = 0; k < n; ++k) {
          const Elf64_Sym& s = chunk[k];
          // Undefined symbols are imports whose code lives in another module, so they cannot name
          // an address here.
          if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
          if (s.st_value > target) continue;
          // A symbol with a size must contain the target: start 0x1000 and size 0x20 cover up to
          // 0x101f. Size 0 leaves the end unknown, so such a symbol stays a candidate.
          if (s.st_size > 0 && target >= s.st_value + s.st_size) continue;
          // The closest start at or below the target wins, and of equal starts the first one read.
          if (!haveBest || s.st_value > best.st_value) {
            best = s;
            haveBest = true;
          }
        }
      }
      if (haveBest && best.st_name < strtab.sh_size && nameCap > 1) {
        const uint64_t avail = strtab.sh_size - best.st_name;
        // The read stops at the end of the string table or of the buffer, whichever is nearer. The
        // name's own NUL normally falls inside what was read and ends it sooner.
        const size_t want = avail < nameCap - 1 ? static_cast<size_t>(avail) : nameCap - 1;
        if (readAt(fd, name, want, strtab.sh_offset + best.st_name)) {
          name[want] = '\0';
          if (name[0] != '\0') {
            found = true;
            // Undoes the shift made for target, so that describeFrame can subtract the result from
            // a run-time address.
            symbolAddress = eh.e_type == ET_DYN ? static_cast<uintptr_t>(best.st_value - firstLoad + base)
                                                : static_cast<uintptr_t>(best.st_value);
          }
        }
      }
    }
  }
  ::close(fd);
  return found;
}

void putSymbol(Out& out, const char* name) {
#ifdef QV_HAVE_DEMANGLE_CALLBACK
  // Mangled C++ names begin with _Z; others, such as C functions, are written as they are.
  if (name[0] == '_' && name[1] == 'Z') {
    const size_t before = out.len;
    auto sink = [](const char* s, size_t n, void* opaque) { static_cast<Out*>(opaque)->put(s, n); };
    if (__gcclibcxx_demangle_callback(name, sink, &out) == 0 && out.len > before) return;
    // A failed demangling may already have sent some pieces; setting len back lets the raw name
    // overwrite them.
    out.len = before;
  }
#endif
  out.put(name);
}

}  // namespace

int captureFrames(void** frames, int max) { return ::backtrace(frames, max); }

void* interruptedAddress(const void* signalContext) {
  if (!signalContext) return nullptr;
  const auto* uc = static_cast<const ucontext_t*>(signalContext);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]));
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(static_cast<uintptr_t>(uc->uc_mcontext.pc));
#else
  (void)uc;
  return nullptr;
#endif
}

int interruptedFrame(void* const* frames, int count, void* interrupted) {
  // interruptedAddress gives null without a context or on an unknown machine, and that must not
  // match a null entry in frames.
  if (!interrupted) return -1;
  for (int i = 0; i < count; ++i)
    if (frames[i] == interrupted) return i;
  return -1;
}

size_t describeFrame(int index, void* address, bool returnAddress, char* buf, size_t cap) {
  if (!buf || cap == 0) return 0;
  buf[0] = '\0';
  Out out{buf, cap};
  out.put("#");
  out.dec(index);
  out.put(" ");
  const auto ret = reinterpret_cast<uintptr_t>(address);
  // Only the lookup uses probe; the printed offsets use ret. If a call ends its function at
  // 0x1000, 0xfff still finds the caller, and the offset shown is that of 0x1000.
  const uintptr_t probe = returnAddress && ret > 0 ? ret - 1 : ret;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(probe), &info) == 0) {
    out.hex(ret);
    return out.len;
  }
  // An empty module name is taken as the main program, whose file can be opened through
  // /proc/self/exe.
  const char* path = info.dli_fname && info.dli_fname[0] ? info.dli_fname : "/proc/self/exe";
  const char* module = info.dli_fname && info.dli_fname[0] ? baseName(info.dli_fname) : "main";
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  char name[1024];
  uintptr_t symbolAddress = 0;
  bool named = false;
  if (info.dli_sname && info.dli_sname[0]) {
    const size_t n = std::strlen(info.dli_sname);
    const size_t take = n < sizeof name - 1 ? n : sizeof name - 1;
    std::memcpy(name, info.dli_sname, take);
    name[take] = '\0';
    symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
    named = true;
  } else {
    named = lookupInFile(path, base, probe, name, sizeof name, symbolAddress);
  }
  if (named) {
    putSymbol(out, name);
    out.put("+");
    out.hex(ret - symbolAddress);
    out.put(" (");
    out.put(module);
    out.put(")");
  } else {
    out.put(module);
    out.put("+");
    out.hex(ret - base);
  }
  return out.len;
}

}  // namespace quorvel::crash
