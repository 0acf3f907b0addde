// The task list: an ordered list of task records with lookups by task id.
//
// Positions are 1-based. Callers read and write one field at a time by select code; the list
// keeps a one-record cache so that several fields of the same position are read with one
// lookup. Exists, FindID and List take constant time; ListDel moves the records behind the
// removed one up by one position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/tasks/task_value.h"

namespace ferrow::client {

// Select codes of the fields of a task record.
enum TaskField : std::int16_t {
  kTaskId = 1,     // 32-bit id of the game, positive, unique in one list
  kTaskState = 2,  // 16-bit state: 0 waiting, 1 full, 2 pieces, 3 complete
  kTaskHwn = 3,    // 32-bit downloader handle, 0 = none
  kTaskName = 4,   // texts from the sync list
  kTaskLeiName = 5,
  kTaskLocalDate = 6,
  kTaskGameSize = 7,
  kTaskGamePath = 8,   // the game folder on this computer
  kTaskDriveSet = 9,   // the sync list's drive setting
  kTaskKuaiList = 10,  // unused; stays empty
  kTaskDelFirst = 11,  // Boolean: wipe the game folder before the start
};

// One task.
struct TaskClass {
  std::int32_t id = 0;
  std::int16_t State = 0;
  std::int32_t Hwn = 0;
  std::string Name, LeiName, LocalDate, GameSize, GamePath, DriveSet;
  TaskValue KuaiList;
  bool DelFirst = false;
};

class TaskListMe {
 public:
  TaskListMe();

  // Appends a task. An id already in the list is the failure 457 and changes nothing.
  void Additem(std::int32_t id, std::int16_t State, std::int32_t Hwn, const std::string& Name,
               const std::string& LeiName, const std::string& LocalDate,
               const std::string& GameSize, const std::string& GamePath,
               const std::string& DriveSet, bool DelFirst);
  void RemoveAll();
  bool Exists(std::int32_t id) const;
  // The id's position, 0 when absent.
  std::int32_t FindID(std::int32_t id) const;
  // The field of the task at the position; the empty value for a position outside
  // 1..ListCount or a code outside 1-11 (the position still becomes the cached one).
  TaskValue List(std::int32_t Index, std::int16_t mSelect);
  // Sets the field, converted to its type (an impossible conversion fails to the caller).
  // Code 1 changes the record's id field only. Out-of-range positions do nothing.
  void ListSet(std::int32_t Index, std::int16_t mSelect, const TaskValue& mText);
  // Removes the task at the position; later tasks move up by one.
  void ListDel(std::int32_t Index);
  std::int32_t ListCount() const { return mCount; }

  // Highest usable index of the id array (its capacity grows in steps of 100).
  std::size_t IdCapacity() const { return mIds.size() - 1; }

 private:
  std::unordered_map<std::int32_t, std::unique_ptr<TaskClass>> mTasks;
  std::vector<std::int32_t> mIds;  // mIds[p] = id at position p; element 0 unused
  std::unordered_map<std::int32_t, std::int32_t> mIndexes;
  std::int32_t mCount = 0;
  TaskClass* mCache = nullptr;
  std::int32_t mCacheIndex = 0;
};

}  // namespace ferrow::client
