// A /tmp of this process's own, for tests and benchmarks that meet the
// service's fixed file names there.
#pragma once

#include <string>

namespace testsupport {

// Gives this process, and every program it starts later, a fresh /tmp (a
// tmpfs in a mount namespace of its own), so the fixed file names the
// service uses there meet no other run's files.  A source or build tree
// that itself lies under /tmp (a clone made there) stays visible at its
// path.  Needs the right to mount: root, or after isolateNetwork()'s user
// namespace.  False, with the reason in `note`, when /tmp stays shared.
bool privateTmp(std::string *note);

} // namespace testsupport
