// A read-only FUSE file system that mirrors one folder and can stop answering, as a network share
// whose server has gone quiet does: while the flag file exists, the calls on the mount wait, and
// each caller sits in the kernel until the flag file is removed. An empty flag file holds every
// call (a look at a file, a listing, an open, a read); one that says "open" holds only opens and
// reads, as a share does whose client still answers looks from its attribute cache. For the
// end-to-end run of a stalled share (tools/e2e/stalled_share_run.sh).
//
//   stall_fs SOURCE_DIR FLAG_FILE MOUNTPOINT [-f] [other FUSE options]
//
// Build: cc -O2 -Wall tools/e2e/stall_fs.c $(pkg-config --cflags --libs fuse3) -o stall_fs
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char source_dir[PATH_MAX];
static char flag_file[2 * PATH_MAX + 2];

enum call_kind { LOOK, OPEN };

// Whether the flag file holds calls of this kind now.
static int stalled(enum call_kind kind) {
  FILE* f = fopen(flag_file, "r");
  if (!f) return 0;
  char word[16] = "";
  if (fscanf(f, "%15s", word) != 1) word[0] = 0;
  fclose(f);
  return kind == OPEN || strcmp(word, "open") != 0;
}

// Holds the caller while the flag file holds calls of its kind.
static void wait_while_stalled(enum call_kind kind) {
  const struct timespec pause = {0, 20 * 1000 * 1000};
  while (stalled(kind)) nanosleep(&pause, NULL);
}

static void source_path(char out[PATH_MAX], const char* path) { snprintf(out, PATH_MAX, "%s%s", source_dir, path); }

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  // Nothing is cached in the kernel: every look and read reaches this process, so a stall holds
  // each of them.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  wait_while_stalled(LOOK);
  char full[PATH_MAX];
  source_path(full, path);
  if (lstat(full, st) != 0) return -errno;
  st->st_mode &= ~0222;  // read-only
  return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  wait_while_stalled(LOOK);
  char full[PATH_MAX];
  source_path(full, path);
  DIR* dir = opendir(full);
  if (!dir) return -errno;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) fill(buf, e->d_name, NULL, 0, 0);
  closedir(dir);
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
  wait_while_stalled(OPEN);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char full[PATH_MAX];
  source_path(full, path);
  const int fd = open(full, O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  wait_while_stalled(OPEN);
  const ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static const struct fuse_operations ops = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .open = fs_open,
    .read = fs_read,
    .release = fs_release,
};

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SOURCE_DIR FLAG_FILE MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  if (!realpath(argv[1], source_dir)) {
    perror(argv[1]);
    return 2;
  }
  // The file system runs from / once started: a relative flag file is taken from here.
  char cwd[PATH_MAX];
  if (argv[2][0] == '/' || !getcwd(cwd, sizeof cwd))
    snprintf(flag_file, sizeof flag_file, "%s", argv[2]);
  else
    snprintf(flag_file, sizeof flag_file, "%s/%s", cwd, argv[2]);
  // FUSE reads the mount point and its own options from the rest.
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &ops, NULL);
}
