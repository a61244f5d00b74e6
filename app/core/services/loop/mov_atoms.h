// The atoms of an MP4 or MOV file: checked big-endian access to their bytes, and the tree of
// atoms parsed from a buffer and written back. Free of Qt, like the rest of the loop extender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::loop {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A read beyond its bounds, a value that no longer fits its field, or a file we refuse to extend.
class LoopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
std::string fourccText(uint32_t type);

// Checked big-endian access. Each throws LoopError when [offset, offset + width) is outside.
uint32_t readU32(ByteView bytes, size_t offset);
uint64_t readU64(ByteView bytes, size_t offset);
void writeU32(Bytes& out, uint32_t value);                             // appends 4 bytes
void writeU64(Bytes& out, uint64_t value);                             // appends 8 bytes
void putU32(std::span<uint8_t> bytes, size_t offset, uint32_t value);  // overwrites, checked
void putU64(std::span<uint8_t> bytes, size_t offset, uint64_t value);

// Where written bytes go, in order: a buffer, or a file written as it is made (the long copy is
// never held whole in memory). A sink that fails keeps its error and ignores what follows.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(ByteView bytes) = 0;
};

// Appends to a buffer.
class BufferSink : public ByteSink {
 public:
  explicit BufferSink(Bytes& out) : out_(out) {}
  void write(ByteView bytes) override { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

 private:
  Bytes& out_;
};

// One parsed atom. A leaf's payload is a view of the source buffer until a rewriter replaces it
// with bytes of its own; a container has children and no payload.
struct Atom {
  uint32_t type = 0;
  bool container = false;
  std::vector<Atom> children;
  // Where the atom started in the source and how long its header was (8 or 16 bytes).
  size_t sourceOffset = 0;
  uint32_t headerSize = 8;

  ByteView payload() const { return owned_ ? ByteView(*owned_) : view_; }
  void setPayload(Bytes bytes) { owned_ = std::move(bytes); }
  void setView(ByteView v) {
    view_ = v;
    owned_.reset();
  }
  // A writable payload: the view is copied into bytes of the atom's own on first use.
  std::span<uint8_t> mutablePayload();

  Atom* find(uint32_t t);
  const Atom* find(uint32_t t) const;
  Atom* findPath(std::initializer_list<uint32_t> types);
  const Atom* findPath(std::initializer_list<uint32_t> types) const;

  // Written length in the 32-bit size form; throws LoopError when it does not fit 32 bits.
  uint64_t writtenSize() const;
  void serializeInto(Bytes& out) const;
  void writeTo(ByteSink& out) const;
  Bytes serialize() const;

 private:
  ByteView view_;
  std::optional<Bytes> owned_;
};

// True for the 13 container types whose payload is parsed into child atoms.
bool isContainerType(uint32_t type);

// Parses the atoms of [start, end). A bad size stops the range; what was read stays. Containers
// nested deeper than kMaxDepth are kept as leaves, so hostile nesting cannot exhaust the stack.
inline constexpr int kMaxDepth = 32;
std::vector<Atom> parseAtoms(ByteView bytes, size_t start, size_t end, int depth = 0);

// Handler type ('vide', 'soun', ...) of a trak, from mdia/hdlr at payload offset 8.
std::optional<uint32_t> trackHandler(const Atom& trak);

}  // namespace quorvel::loop
