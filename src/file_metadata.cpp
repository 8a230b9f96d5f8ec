#include "file_metadata.h"

#include "torn_mark.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::vector<std::string>> attributeNames(int fd) {
    std::string names;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    std::vector<std::string> list;
    if (!names.empty() && names.back() != '\0') {
        names.push_back('\0'); // else the last name's step would lead back to offset 0
    }
    for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
        // The torn mark is about the content of that one file, never carried over.
        if (std::string_view(names.c_str() + start) != kTornMarkName) {
            list.emplace_back(names.c_str() + start);
        }
    }
    return list;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
    for (;;) {
        const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t n = fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Gives `temp` exactly the extended attributes of `old`, ACLs included; nothing, or the call
// that failed.
SysError copyAttributes(int old, int temp) {
    const auto oldNames = attributeNames(old);
    if (!oldNames) {
        return lastError("flistxattr");
    }
    const auto tempNames = attributeNames(temp);
    if (!tempNames) {
        return lastError("flistxattr");
    }
    for (const std::string& name : *tempNames) {
        if (std::find(oldNames->begin(), oldNames->end(), name) == oldNames->end() &&
            fremovexattr(temp, name.c_str()) != 0) {
            return lastError("fremovexattr");
        }
    }
    for (const std::string& name : *oldNames) {
        const auto value = attributeValue(old, name);
        if (!value) {
            return lastError("fgetxattr");
        }
        if (attributeValue(temp, name) != value &&
            fsetxattr(temp, name.c_str(), value->data(), value->size(), 0) != 0) {
            return lastError("fsetxattr");
        }
    }
    return {};
}

// The inode flags an owner may set without privilege.
constexpr int kOwnerFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_NOCOW_FL | FS_COMPR_FL |
                            FS_NOCOMP_FL | FS_NOTAIL_FL | FS_SECRM_FL | FS_UNRM_FL;

// Gives the still empty `temp` exactly the owner-settable flags of `old`, whether it lacks
// them or got others from its folder; nothing, or the call that failed (EOPNOTSUPP where the
// flags do not take).
SysError copyFlags(int old, int temp) {
    int oldFlags = 0;
    int tempFlags = 0;
    if (ioctl(old, FS_IOC_GETFLAGS, &oldFlags) != 0) {
        oldFlags = 0; // a file system without flags
    }
    if (ioctl(temp, FS_IOC_GETFLAGS, &tempFlags) != 0) {
        return (oldFlags & kOwnerFlags) == 0 ? SysError{} : lastError("ioctl");
    }
    int wanted = (tempFlags & ~kOwnerFlags) | (oldFlags & kOwnerFlags);
    if (wanted == tempFlags) {
        return {};
    }
    if (ioctl(temp, FS_IOC_SETFLAGS, &wanted) != 0 ||
        ioctl(temp, FS_IOC_GETFLAGS, &tempFlags) != 0) {
        return lastError("ioctl");
    }
    return (tempFlags & kOwnerFlags) == (oldFlags & kOwnerFlags) ? SysError{}
                                                                 : SysError{"ioctl", EOPNOTSUPP};
}

} // namespace

// The mode is widened to the old one's only once the owner and the ACL are set: an ACL that the
// new file got from its folder would otherwise let the mode's group bits reach its named users.
SysError copyMetadata(int old, const struct stat& oldStat, int temp) {
    struct stat st {};
    if (fstat(temp, &st) != 0) {
        return lastError("fstat");
    }
    if (const SysError error = copyFlags(old, temp)) {
        return error;
    }
    if ((st.st_uid != oldStat.st_uid || st.st_gid != oldStat.st_gid) &&
        fchown(temp, oldStat.st_uid, oldStat.st_gid) != 0) {
        return lastError("fchown");
    }
    if (const SysError error = copyAttributes(old, temp)) {
        return error;
    }
    return fchmod(temp, oldStat.st_mode & 07777) == 0 ? SysError{} : lastError("fchmod");
}

SysError ownerOnly(int fd) {
    if (fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
        return lastError("fremovexattr");
    }
    return fchmod(fd, 0600) == 0 ? SysError{} : lastError("fchmod");
}
