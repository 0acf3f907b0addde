/*
 * Unit tests of TaskListMe, a task table addressed by 1-based position and field code. They cover
 * an empty list, deletion moving later rows up, positions and codes out of range reading as empty,
 * writes seen through a cached row, duplicate ids refused, and how the id array grows. Each test
 * builds its own list.
 */
#include "client/tasks/task_list_me.h"

#include <gtest/gtest.h>

#include "common/failure.h"

namespace ferrow::client {
namespace {

// Fills every field but the id with placeholders, and builds the game path from the id so a test
// can see that the path moves with its task.
void Add(TaskListMe& list, std::int32_t id) {
  list.Additem(id, 0, 0, "n", "l", "d", "s", "E:\\Games\\" + std::to_string(id), "E", false);
}

TEST(TaskList, NewListIsEmpty) {
  TaskListMe list;
  EXPECT_EQ(list.ListCount(), 0);
  EXPECT_TRUE(list.List(1, kTaskId).IsEmpty());
  EXPECT_EQ(list.FindID(5), 0);
  list.ListDel(1);
  EXPECT_EQ(list.ListCount(), 0);
}

TEST(TaskList, RemovingMovesLaterTasksUp) {
  TaskListMe list;
  for (int id : {11, 12, 13}) Add(list, id);
  EXPECT_EQ(list.List(2, kTaskId).AsInt32(), 12);  // position 2 cached
  list.ListDel(2);
  EXPECT_EQ(list.ListCount(), 2);
  EXPECT_EQ(list.List(1, kTaskId).AsInt32(), 11);
  EXPECT_EQ(list.List(2, kTaskId).AsInt32(), 13);  // not the stale cache
  EXPECT_EQ(list.FindID(13), 2);
  EXPECT_EQ(list.FindID(12), 0);
  EXPECT_FALSE(list.Exists(12));
  EXPECT_EQ(list.List(2, kTaskGamePath).AsText(), "E:\\Games\\13");
}

TEST(TaskList, OutOfRangePositionsAndCodes) {
  TaskListMe list;
  Add(list, 1);
  Add(list, 2);
  EXPECT_TRUE(list.List(0, kTaskId).IsEmpty());
  EXPECT_TRUE(list.List(3, kTaskId).IsEmpty());
  // A field code past the known ones reads as empty, and as 0 when taken as a number.
  EXPECT_TRUE(list.List(2, 12).IsEmpty());
  EXPECT_EQ(list.List(2, 12).AsInt32(), 0);
  EXPECT_EQ(list.List(9, kTaskGamePath).AsText(), "");
  EXPECT_FALSE(list.List(9, kTaskDelFirst).AsBool());
  list.ListSet(5, kTaskState, 3);  // nothing
  EXPECT_TRUE(list.List(1, kTaskKuaiList).IsEmpty());
}

TEST(TaskList, SetIsSeenThroughTheCache) {
  TaskListMe list;
  Add(list, 7);
  Add(list, 8);
  EXPECT_EQ(list.List(2, kTaskState).AsInt32(), 0);
  list.ListSet(2, kTaskState, 3);
  list.ListSet(2, kTaskHwn, std::int32_t{4711});
  EXPECT_EQ(list.List(2, kTaskState).AsInt32(), 3);
  EXPECT_EQ(list.List(2, kTaskHwn).AsInt32(), 4711);
  // Each failing write throws Failure: text that is not a number, and a number too large for the
  // field.
  EXPECT_THROW(list.ListSet(2, kTaskState, "not a number"), Failure);
  EXPECT_THROW(list.ListSet(2, kTaskState, std::int32_t{70000}), Failure);
}

TEST(TaskList, DuplicateIdFailsAndChangesNothing) {
  TaskListMe list;
  Add(list, 5);
  EXPECT_THROW(Add(list, 5), Failure);
  EXPECT_EQ(list.ListCount(), 1);
}

TEST(TaskList, IdArrayGrowsInStepsOfAHundred) {
  TaskListMe list;
  for (int id = 1; id <= 101; ++id) Add(list, id);
  // 101 ids fit exactly; the 102nd grows the capacity to 102 + 100 = 202.
  EXPECT_EQ(list.IdCapacity(), 101u);
  Add(list, 102);
  EXPECT_EQ(list.IdCapacity(), 202u);
  // RemoveAll also forgets the ids, so id 5 is accepted again and lands at position 1.
  list.RemoveAll();
  EXPECT_EQ(list.ListCount(), 0);
  Add(list, 5);  // ids can come back after RemoveAll
  EXPECT_EQ(list.FindID(5), 1);
}

}  // namespace
}  // namespace ferrow::client
