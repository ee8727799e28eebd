// The card families of the virtual reader, one file each.
#include "contact_family.h"
#include "family.h"
#include "idcard_family.h"
#include "iso15693_family.h"
#include "m1_family.h"
#include "magstripe_family.h"
#include "port_family.h"
#include "sle44_family.h"
#include "sscard_family.h"
#include "typea_family.h"

namespace sim {

std::vector<std::unique_ptr<Family>> makeFamilies() {
    std::vector<std::unique_ptr<Family>> f;
    f.push_back(std::make_unique<PortFamily>());
    // One RF field, shared by every family whose cards sit in it.
    auto field = std::make_shared<RfField>();
    auto contact = std::make_unique<ContactFamily>(field);
    ContactFamily &bays = *contact;
    f.push_back(std::move(contact));
    f.push_back(std::make_unique<TypeAFamily>(field));
    f.push_back(std::make_unique<M1Family>());
    f.push_back(std::make_unique<Iso15693Family>());
    f.push_back(std::make_unique<Sle44Family>());
    f.push_back(std::make_unique<MagstripeFamily>());
    f.push_back(std::make_unique<IdCardFamily>());
    // Social-security cards and SAMs go into the contact slots and the field.
    f.push_back(std::make_unique<SsCardFamily>(bays, field));
    return f;
}

} // namespace sim
