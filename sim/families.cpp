// The card families of the virtual reader, one file each.
#include "family.h"
#include "idcard_family.h"
#include "port_family.h"

namespace sim {

std::vector<std::unique_ptr<Family>> makeFamilies() {
    std::vector<std::unique_ptr<Family>> f;
    f.push_back(std::make_unique<PortFamily>());
    f.push_back(std::make_unique<IdCardFamily>());
    return f;
}

} // namespace sim
