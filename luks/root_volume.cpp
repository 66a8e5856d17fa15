#include "luks/root_volume.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace diskwarden::luks {
namespace {

// Device-mapper stacks are a few levels deep; the bound stops a loop of links.
constexpr int kMaxDepth = 8;

std::string Number(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// "MAJ:MIN" of the file system mounted on "/" (the last such mount: it hides the others).
std::string RootDevice(const std::string& proc) {
  std::ifstream in(proc + "/self/mountinfo");
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, number, root, mount_point;
    if (fields >> id >> parent >> number >> root >> mount_point && mount_point == "/") {
      found = number;
    }
  }
  return found;
}

bool Below(const std::string& sys, const std::string& number, const std::string& wanted,
           int depth) {
  if (number == wanted) return true;
  if (depth >= kMaxDepth) return false;
  const std::string slaves = sys + "/dev/block/" + number + "/slaves";
  DIR* dir = ::opendir(slaves.c_str());
  if (dir == nullptr) return false;
  bool below = false;
  while (!below) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::ifstream dev(sys + "/class/block/" + name + "/dev");
    std::string slave;
    if (dev >> slave) below = Below(sys, slave, wanted, depth + 1);
  }
  ::closedir(dir);
  return below;
}

}  // namespace

bool HoldsRootFileSystem(dev_t device, const std::string& proc, const std::string& sys) {
  const std::string root = RootDevice(proc);
  // The root's own device is not the LUKS volume: the file system is on its mapping.
  return !root.empty() && root != Number(device) && Below(sys, root, Number(device), 0);
}

bool PathHoldsRootFileSystem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  return HoldsRootFileSystem(st.st_rdev);
}

}  // namespace diskwarden::luks
