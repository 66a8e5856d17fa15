// Whether the system runs from a LUKS volume: its root file system's device is the volume's
// mapping, or lies on it (LVM and the like), as /proc/self/mountinfo and sysfs say.
#pragma once

#include <sys/types.h>

#include <string>

namespace diskwarden::luks {

// Whether the block device `device` (major and minor) lies under the root file system's
// device, through the sysfs "slaves" links. False when anything cannot be read.
bool HoldsRootFileSystem(dev_t device, const std::string& proc = "/proc",
                         const std::string& sys = "/sys");

// The same for the volume at `path`; false for anything but a block device.
bool PathHoldsRootFileSystem(const std::string& path);

}  // namespace diskwarden::luks
