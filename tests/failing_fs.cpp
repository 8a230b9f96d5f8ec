// A pass-through file system over a folder that fails one rename on purpose: that of a save's
// temporary file (".vornel-*") onto the name given. With libfuse's default options, as any
// such file system has them, a file that is open when another is renamed over it is first
// moved aside to a hidden name, and each name of a file has an inode number of its own.
//
// Usage: failing_fs FOLDER NAME ERROR MOUNTPOINT [HOW]
// ERROR is the errno to fail with, or 0 to fail nothing. HOW is "instead" (the default: the
// rename is not made), "after" (it is made, then ERROR reported) or "noreplace" (every rename
// with flags, RENAME_NOREPLACE among them, fails with EINVAL, as on file systems without them).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int backing = -1;
std::string failedName; // "/NAME"
int failure = 0;
std::string how = "instead";

std::string rel(const char* path) {
    return std::string(".") + path;
}

int result(int r) {
    return r < 0 ? -errno : r;
}

int doGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi != nullptr) {
        return result(fstat(static_cast<int>(fi->fh), st));
    }
    return result(fstatat(backing, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int doReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    const int fd = openat(backing, rel(path).c_str(), O_RDONLY | O_DIRECTORY);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        return -errno;
    }
    while (const dirent* entry = readdir(dir)) {
        fill(buf, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(dir);
    return 0;
}

int doOpen(const char* path, fuse_file_info* fi) {
    const int fd = openat(backing, rel(path).c_str(), fi->flags & ~O_NOFOLLOW);
    fi->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}

int doCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = openat(backing, rel(path).c_str(), fi->flags | O_CREAT, mode);
    fi->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}

int doRead(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
    return result(static_cast<int>(pread(static_cast<int>(fi->fh), buf, size, at)));
}

int doWrite(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
    return result(static_cast<int>(pwrite(static_cast<int>(fi->fh), buf, size, at)));
}

int doRelease(const char*, fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

int doFsync(const char*, int, fuse_file_info* fi) {
    return result(fsync(static_cast<int>(fi->fh)));
}

int doUnlink(const char* path) {
    return result(unlinkat(backing, rel(path).c_str(), 0));
}

int doRename(const char* from, const char* to, unsigned int flags) {
    if (how == "noreplace" && flags != 0) {
        return -EINVAL;
    }
    const char* base = std::strrchr(from, '/');
    const bool failing = failure != 0 && failedName == to && base != nullptr &&
                         std::strncmp(base + 1, ".vornel-", 8) == 0;
    if (failing && how == "instead") {
        return -failure;
    }
    const int renamed =
        result(renameat2(backing, rel(from).c_str(), backing, rel(to).c_str(), flags));
    return failing && renamed == 0 ? -failure : renamed;
}

int doLink(const char* from, const char* to) {
    return result(linkat(backing, rel(from).c_str(), backing, rel(to).c_str(), 0));
}

int doChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) {
        return result(fchmod(static_cast<int>(fi->fh), mode));
    }
    return result(fchmodat(backing, rel(path).c_str(), mode, 0));
}

int doChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi != nullptr) {
        return result(fchown(static_cast<int>(fi->fh), uid, gid));
    }
    return result(fchownat(backing, rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int doTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) {
        return result(ftruncate(static_cast<int>(fi->fh), size));
    }
    const int fd = openat(backing, rel(path).c_str(), O_WRONLY);
    if (fd < 0) {
        return -errno;
    }
    const int r = result(ftruncate(fd, size));
    close(fd);
    return r;
}

int doUtimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    if (fi != nullptr) {
        return result(futimens(static_cast<int>(fi->fh), times));
    }
    return result(utimensat(backing, rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int doStatfs(const char*, struct statvfs* st) {
    return result(fstatvfs(backing, st));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: failing_fs FOLDER NAME ERROR MOUNTPOINT [HOW]\n");
        return 2;
    }
    if (argc == 6) {
        how = argv[5];
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    failedName = std::string("/") + argv[2];
    failure = std::atoi(argv[3]);
    fuse_operations ops{};
    ops.getattr = doGetattr;
    ops.readdir = doReaddir;
    ops.open = doOpen;
    ops.create = doCreate;
    ops.read = doRead;
    ops.write = doWrite;
    ops.release = doRelease;
    ops.fsync = doFsync;
    ops.unlink = doUnlink;
    ops.rename = doRename;
    ops.link = doLink;
    ops.chmod = doChmod;
    ops.chown = doChown;
    ops.truncate = doTruncate;
    ops.utimens = doUtimens;
    ops.statfs = doStatfs;
    // In the foreground, so that whoever started it can end it; its options are the defaults.
    char foreground[] = "-f";
    char* args[] = {argv[0], foreground, argv[4], nullptr};
    return fuse_main(3, args, &ops, nullptr);
}
