// The fleet over the server's real parts. Kept apart from the rest of the fleet, so that a
// program that drives the fleet through its interfaces alone (the unit tests) does not link
// the UDP link, the seeder or the catalogue.
#include "server/fleet/adapters.h"
#include "server/fleet/fleet.h"

namespace ferrow::server {

struct Fleet::RealParts {
  RealParts(Catalog& catalog, PcLink& link, Seeder& seeder)
      : versions(catalog), sender(link), seeds(seeder) {}
  CatalogVersions versions;
  LinkSender sender;
  SeederControl seeds;
};

void Fleet::DeleteParts(RealParts* parts) {
  delete parts;
}

Fleet::Fleet(Database& db, Catalog& catalog, PcLink& link, Seeder& seeder, FleetClock clock)
    : Fleet(db, RealPartsPtr(new RealParts(catalog, link, seeder), &DeleteParts),
            std::move(clock)) {}

Fleet::Fleet(Database& db, RealPartsPtr parts, FleetClock clock)
    : Fleet(db, parts->versions, parts->sender, parts->seeds, std::move(clock)) {
  parts_ = std::move(parts);
}

}  // namespace ferrow::server
