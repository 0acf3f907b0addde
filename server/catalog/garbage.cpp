// Collecting what no one needs any more: old versions (rows and folders), the store files
// no version links, and what failed publishes or a crash left in the versions folder.
#include <map>

#include "server/catalog/catalog.h"
#include "server/catalog/content_store.h"
#include "server/catalog/tables.h"

namespace ferrow::server {

namespace fs = std::filesystem;

GarbageFigures CollectGarbage(Database& db, const fs::path& data,
                              const std::set<std::int64_t>& in_use, int keep) {
  const std::lock_guard<std::mutex> lock(StoreLock());
  CreateCatalogTables(db);
  GarbageFigures figures;

  std::vector<std::int64_t> doomed;
  std::set<std::int64_t> live;
  {
    Statement query = db.Prepare("SELECT id, game FROM versions ORDER BY game, number DESC");
    std::map<std::int64_t, int> seen;  // game -> newer versions met
    while (query.Step()) {
      const std::int64_t id = query.Int(0);
      const bool newest = seen[query.Int(1)]++ < keep;
      if (newest || in_use.count(id)) {
        live.insert(id);
      } else {
        doomed.push_back(id);
      }
    }
  }
  {
    Transaction transaction(db);
    Statement remove = db.Prepare("DELETE FROM versions WHERE id = ?1");
    for (const std::int64_t id : doomed) {
      remove.Bind(1, id);
      remove.Run();
      remove.Reset();
    }
    transaction.Commit();
  }
  figures.versions = doomed.size();

  // Every entry of the versions folder that no row names: removed versions, and the
  // temporary folders of publishes that failed or were cut short.
  std::error_code error;
  const fs::path versions = data / "versions";
  if (fs::is_directory(fs::symlink_status(versions, error))) {
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
      const std::string name = entry.path().filename().string();
      const bool number = !name.empty() && name.size() < 19 &&
                          name.find_first_not_of("0123456789") == std::string::npos;
      if (!number || !live.count(std::stoll(name))) stale.push_back(entry.path());
    }
    for (const fs::path& path : stale) RemoveTree(path);
  }

  const StoreSweep sweep = SweepStore(data);
  figures.objects = sweep.files;
  figures.bytes = sweep.bytes;
  return figures;
}

}  // namespace ferrow::server
