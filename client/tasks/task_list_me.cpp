/*
 * Owns task records in mTasks keyed by id, with mIds mapping 1-based positions to ids and mIndexes
 * mapping ids back to positions. Additem, ListDel and RemoveAll keep all three in step. List
 * remembers the record of the last position it read in mCache, and ListSet at that position,
 * ListDel and RemoveAll clear that memory.
 */
#include "client/tasks/task_list_me.h"

#include "common/failure.h"

namespace ferrow::client {
namespace {
// When mIds is full it grows to count + 100 + the unused slot 0. For example, the first Additem
// resizes it from 1 to 102 elements, so IdCapacity becomes 101.
constexpr std::size_t kGrowth = 100;
}

// Slot 0 is a placeholder, so a position indexes mIds directly.
TaskListMe::TaskListMe() : mIds(1, 0) {}

void TaskListMe::Additem(std::int32_t id, std::int16_t State, std::int32_t Hwn,
                         const std::string& Name, const std::string& LeiName,
                         const std::string& LocalDate, const std::string& GameSize,
                         const std::string& GamePath, const std::string& DriveSet, bool DelFirst) {
  // The duplicate check runs before any change, so a failed add leaves the count and all three
  // containers untouched.
  if (mTasks.contains(id)) Raise(kDuplicateKey, "Additem");
  auto task = std::make_unique<TaskClass>();
  task->id = id;
  task->State = State;
  task->Hwn = Hwn;
  task->Name = Name;
  task->LeiName = LeiName;
  task->LocalDate = LocalDate;
  task->GameSize = GameSize;
  task->GamePath = GamePath;
  task->DriveSet = DriveSet;
  task->DelFirst = DelFirst;
  ++mCount;
  if (mIds.size() - 1 < static_cast<std::size_t>(mCount)) {
    mIds.resize(static_cast<std::size_t>(mCount) + kGrowth + 1, 0);
  }
  mIds[mCount] = id;
  mTasks.emplace(id, std::move(task));
  mIndexes[id] = mCount;
}

void TaskListMe::RemoveAll() {
  mCount = 0;
  mCacheIndex = 0;
  mCache = nullptr;
  mTasks.clear();
  mIndexes.clear();
  mIds.assign(1, 0);
}

bool TaskListMe::Exists(std::int32_t id) const {
  return mTasks.contains(id);
}

std::int32_t TaskListMe::FindID(std::int32_t id) const {
  const auto it = mIndexes.find(id);
  return it == mIndexes.end() ? 0 : it->second;
}

TaskValue TaskListMe::List(std::int32_t Index, std::int16_t mSelect) {
  if (Index < 1 || Index > mCount) return {};
  if (Index != mCacheIndex) {
    // Index is within 1..mCount here, so mIds[Index] holds a live id.
    mCache = mTasks.at(mIds[Index]).get();
    mCacheIndex = Index;
  }
  const TaskClass& task = *mCache;
  switch (mSelect) {
    case kTaskId:
      return task.id;
    case kTaskState:
      return task.State;
    case kTaskHwn:
      return task.Hwn;
    case kTaskName:
      return task.Name;
    case kTaskLeiName:
      return task.LeiName;
    case kTaskLocalDate:
      return task.LocalDate;
    case kTaskGameSize:
      return task.GameSize;
    case kTaskGamePath:
      return task.GamePath;
    case kTaskDriveSet:
      return task.DriveSet;
    case kTaskKuaiList:
      return task.KuaiList;
    case kTaskDelFirst:
      return task.DelFirst;
    default:
      return {};
  }
}

void TaskListMe::ListSet(std::int32_t Index, std::int16_t mSelect, const TaskValue& mText) {
  if (Index < 1 || Index > mCount) return;
  TaskClass& task = *mTasks.at(mIds[Index]);
  switch (mSelect) {
    case kTaskId:
      task.id = mText.AsInt32();
      break;
    case kTaskState:
      task.State = mText.AsInt16();
      break;
    case kTaskHwn:
      task.Hwn = mText.AsInt32();
      break;
    case kTaskName:
      task.Name = mText.AsText();
      break;
    case kTaskLeiName:
      task.LeiName = mText.AsText();
      break;
    case kTaskLocalDate:
      task.LocalDate = mText.AsText();
      break;
    case kTaskGameSize:
      task.GameSize = mText.AsText();
      break;
    case kTaskGamePath:
      task.GamePath = mText.AsText();
      break;
    case kTaskDriveSet:
      task.DriveSet = mText.AsText();
      break;
    case kTaskKuaiList:
      task.KuaiList = mText;
      break;
    case kTaskDelFirst:
      task.DelFirst = mText.AsBool();
      break;
    default:
      break;
  }
  if (Index == mCacheIndex) {
    mCache = nullptr;
    mCacheIndex = 0;
  }
}

void TaskListMe::ListDel(std::int32_t Index) {
  if (Index < 1 || Index > mCount) return;
  const std::int32_t id = mIds[Index];
  mTasks.erase(id);
  mIndexes.erase(id);
  // Each later id moves down one slot and its position entry follows. For example, deleting
  // position 2 of 4 moves the ids at 3 and 4 to 2 and 3. The old top slot keeps a stale id but
  // lies beyond mCount.
  for (std::int32_t p = Index; p < mCount; ++p) {
    mIndexes[mIds[p + 1]] = p;
    mIds[p] = mIds[p + 1];
  }
  --mCount;
  // Positions at and behind Index now hold other records, and the cached one may be erased, so the
  // cache is dropped.
  mCache = nullptr;
  mCacheIndex = 0;
}

}  // namespace ferrow::client
