/*
 * Gives this process a private /tmp while keeping the trees it was built from and runs in
 * reachable at their old paths. privateTmp first finds the top-level /tmp entries that hold the
 * source tree, the build tree, the running executable and the working directory. It then enters a
 * new mount namespace, mounts an empty tmpfs on /tmp, and bind-mounts each kept entry back in
 * place through a descriptor opened before the tmpfs hid it.
 */
#include "privatetmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace testsupport {

namespace {

constexpr char kTmp[] = "/tmp/";

// "/tmp/x" for a path "/tmp/x/...", else empty.
std::string topUnderTmp(const std::string &path) {
    // sizeof kTmp - 1 is 5, the length of "/tmp/" without its terminator.
    if (path.compare(0, sizeof kTmp - 1, kTmp) != 0)
        return std::string();
    // For "/tmp/build/x" the next slash after index 5 ends the result at "/tmp/build"; with no
    // further slash, npos makes substr take the whole path.
    const size_t end = path.find('/', sizeof kTmp - 1);
    return path.substr(0, end);
}

std::string realPath(const char *path) {
    char buf[PATH_MAX];
    // Empty when realpath fails, and topUnderTmp then treats the path as not under /tmp.
    return ::realpath(path, buf) != nullptr ? std::string(buf) : std::string();
}

} // namespace

bool privateTmp(std::string *note) {
    // What must survive the new /tmp: the trees this run was built from and
    // runs in.  Held open by descriptor, since the path is hidden once the
    // tmpfs is mounted.
    std::vector<std::string> keep;
    for (const std::string &path :
         {realPath(CARDSOCKET_TREE_SOURCE), realPath(CARDSOCKET_TREE_BINARY),
          realPath("/proc/self/exe"), realPath(".")}) {
        const std::string top = topUnderTmp(path);
        // An empty top counts as already known, so only distinct entries under /tmp are kept.
        bool known = top.empty();
        for (const std::string &k : keep)
            known = known || k == top;
        if (!known)
            keep.push_back(top);
    }
    // Making every mount private first keeps the tmpfs and bind mounts below from reaching the
    // parent namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *note = std::string("no private /tmp (") + std::strerror(errno) + ")";
        return false;
    }
    std::vector<int> fds;
    for (const std::string &top : keep)
        fds.push_back(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    bool ok = ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    if (!ok)
        *note = std::string("no private /tmp (") + std::strerror(errno) + ")";
    for (size_t i = 0; i < keep.size(); ++i) {
        if (ok && fds[i] >= 0) {
            const std::string from = "/proc/self/fd/" + std::to_string(fds[i]);
            // The mount point is made in the fresh tmpfs, and /proc/self/fd/N names the covered
            // directory.
            if (::mkdir(keep[i].c_str(), 0755) != 0 ||
                ::mount(from.c_str(), keep[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                *note =
                    "private /tmp, but " + keep[i] + " is hidden (" + std::strerror(errno) + ")";
                ok = false;
            }
        }
        if (fds[i] >= 0)
            ::close(fds[i]);
    }
    return ok;
}

} // namespace testsupport
