// The door's store: values kept as they were set, eight processes at once
// losing nothing, a process killed in a transaction leaving a whole store,
// planted files at its names refused, and a schema upgrade kept.
#include "quenderby/door_store.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "quenderby/door_info.h"
#include "quenderby/file_lock.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/scratch_folder.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

class StoreTest : public ScratchFolderTest {
 protected:
  void TearDown() override {
    StoreClose();
    ScratchFolderTest::TearDown();
  }
  Str255 Name() const { return Path("door.store"); }
  // SQLite's own verdict on the file, and one value of it, read beside the
  // store's code.
  std::string Integrity() const {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(Path("door.store").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
            return 0;
          },
          &verdict, nullptr);
    }
    sqlite3_close(db);
    return verdict;
  }
};

// Forks count processes that each run body(index) once all have started,
// and returns how many ended with exit code 0.
int RunProcesses(int count, const std::function<int(int)>& body) {
  int go[2];
  if (pipe(go) != 0) return 0;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(90);
      _exit(body(i));
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // all start at once
  int good = 0;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    good += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return good;
}

TEST_F(StoreTest, ValuesComeBackAsSetPerCallerAndForTheDoor) {
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  const std::string bytes("a\0b\xff\r\n", 6);
  StoreUpdate([&](StoreTransaction& t) {
    StoreRecord& wren = t.Caller("account:wren");
    wren.Set("games", 3);
    wren.Set("least", INT64_MIN);
    wren.Set("motto", "Fen & `0Cmarsh");
    wren.Set("empty", "");
    wren.SetBytes("save", bytes);
    wren.Set("digits", "42");
    t.Caller("bbs:HF:Wren").Set("games", 9);  // another caller of the same name
    t.Door("world").Set("day", 7);
    t.Door("account:wren").Set("games", 100);  // the door's records are apart
    for (int i = 1; i <= 5; ++i) t.Append("scores", "score " + std::to_string(i));
    t.KeepLast("scores", 3);
  });
  StoreClose();
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  StoreRecord wren = StoreReadCaller("account:wren");
  EXPECT_EQ(wren.Integer("games"), 3);
  EXPECT_EQ(wren.Integer("least"), INT64_MIN);
  EXPECT_EQ(wren.Text("motto"), "Fen & `0Cmarsh");
  EXPECT_TRUE(wren.Has("empty"));
  EXPECT_EQ(wren.Text("empty", "fallback"), "");
  EXPECT_EQ(wren.Text("save"), bytes);
  EXPECT_EQ(wren.Integer("digits"), 42);
  EXPECT_EQ(wren.Integer("motto", -1), -1);
  EXPECT_EQ(wren.Text("games"), "3");
  EXPECT_EQ(wren.Integer("missing", 5), 5);
  EXPECT_EQ(StoreReadCaller("bbs:HF:Wren").Integer("games"), 9);
  // This call's caller is the one DoorInfo names.
  DoorInfo.CallerId = "bbs:HF:Wren";
  StoreUpdate([](StoreTransaction& t) { t.Caller().Add("games", 1); });
  EXPECT_EQ(StoreReadCaller().Integer("games"), 10);
  DoorInfo.CallerId = "";
  EXPECT_TRUE(StoreReadCaller("account:nobody").Empty());
  EXPECT_EQ(StoreReadDoor("world").Integer("day"), 7);
  EXPECT_EQ(StoreReadDoor("account:wren").Integer("games"), 100);
  EXPECT_EQ(StoreReadList("scores"), (std::vector<std::string>{"score 3", "score 4", "score 5"}));
  EXPECT_EQ(StoreReadList("scores", 1), (std::vector<std::string>{"score 5"}));

  // A field erased, a caller erased: gone from the file, not only the copy.
  StoreUpdate([](StoreTransaction& t) {
    t.Caller("account:wren").Erase("save");
    t.EraseCaller("bbs:HF:Wren");
    t.Append("scores", "score 6");
  });
  StoreRead([](StoreTransaction& t) {
    EXPECT_EQ(t.CallerIds(), std::vector<std::string>{"account:wren"});
    EXPECT_FALSE(t.Caller("account:wren").Has("save"));
    EXPECT_EQ(t.List("scores").back(), "score 6");
  });
  EXPECT_EQ(Integrity(), "ok");
}

TEST_F(StoreTest, AChangeThatThrowsOrIsOnlyReadWritesNothing) {
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  StoreUpdate([](StoreTransaction& t) { t.Caller("guest:1").Set("gold", 10); });
  EXPECT_THROW(StoreUpdate([](StoreTransaction& t) {
                 t.Caller("guest:1").Set("gold", 99);
                 t.Append("log", "half");
                 throw std::runtime_error("the door changed its mind");
               }),
               std::runtime_error);
  StoreRead([](StoreTransaction& t) { t.Caller("guest:1").Set("gold", 50); });
  EXPECT_EQ(StoreReadCaller("guest:1").Integer("gold"), 10);
  EXPECT_TRUE(StoreReadList("log").empty());
  // And nothing is left held: the next change goes through at once.
  EXPECT_EQ(StoreTryUpdate([](StoreTransaction& t) { t.Caller("guest:1").Add("gold", 1); }), 0);
  EXPECT_EQ(StoreReadCaller("guest:1").Integer("gold"), 11);
}

TEST_F(StoreTest, EightProcessesAtOnceLoseNoChange) {
  constexpr int kProcesses = 8;
  constexpr int kUpdates = 60;
  // All of them open the store at once before any has made it.
  const Str255 name = Name();
  const int good = RunProcesses(kProcesses, [&](int index) {
    if (StoreTryOpen(name, 1, nullptr, 60000) != 0) return 1;
    for (int n = 0; n < kUpdates; ++n) {
      const int rc = StoreTryUpdate([&](StoreTransaction& t) {
        t.Caller("account:wren").Add("visits", 1);
        t.Caller("account:wren").Set("last", index);
        t.Door("world").Add("node " + std::to_string(index), 1);
        t.Append("log", std::to_string(index) + ":" + std::to_string(n));
      });
      if (rc != 0) return 2;
    }
    StoreClose();
    return 0;
  });
  ASSERT_EQ(good, kProcesses);
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  EXPECT_EQ(StoreReadCaller("account:wren").Integer("visits"), kProcesses * kUpdates);
  StoreRecord world = StoreReadDoor("world");
  std::vector<std::string> log = StoreReadList("log");
  ASSERT_EQ(log.size(), static_cast<size_t>(kProcesses * kUpdates));
  // Each process's entries all there, once each, in its own order.
  std::vector<int> next(kProcesses, 0);
  for (const std::string& entry : log) {
    const int index = std::stoi(entry.substr(0, entry.find(':')));
    ASSERT_GE(index, 0);
    ASSERT_LT(index, kProcesses);
    EXPECT_EQ(entry, std::to_string(index) + ":" + std::to_string(next[index]++));
  }
  for (int i = 0; i < kProcesses; ++i) EXPECT_EQ(world.Integer("node " + std::to_string(i)), kUpdates) << i;
  EXPECT_EQ(Integrity(), "ok");
}

TEST_F(StoreTest, AProcessKilledInATransactionLeavesTheStoreWhole) {
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  StoreClose();
  const Str255 name = Name();
  // One killed from outside at whatever moment it is in, between and inside
  // its changes: the count and the list, changed together, agree.
  const pid_t busy = fork();
  if (busy == 0) {
    if (StoreTryOpen(name) != 0) _exit(1);
    const std::string filler(3000, 'x');
    for (int n = 0;; ++n) {
      StoreTryUpdate([&](StoreTransaction& t) {
        t.Door("world").Add("count", 1);
        t.Append("entries", filler + std::to_string(n));
      });
    }
  }
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (StoreReadDoor("world").Integer("count") < 200 && Clock::now() < deadline) usleep(1000);
  kill(busy, SIGKILL);
  int status = 0;
  waitpid(busy, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  StoreClose();
  EXPECT_EQ(Integrity(), "ok");
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  const int64_t count = StoreReadDoor("world").Integer("count");
  EXPECT_GE(count, 200);
  EXPECT_EQ(StoreReadList("entries").size(), static_cast<size_t>(count));

  // One killed in the middle of a change larger than SQLite's page cache,
  // so part of it is already in the log: none of it is there afterwards.
  StoreClose();
  const pid_t big = fork();
  if (big == 0) {
    if (StoreTryOpen(name) != 0) _exit(1);
    StoreTryUpdate([&](StoreTransaction& t) {
      t.Door("world").Set("count", -1);
      for (int n = 0; n < 4000; ++n) t.Append("entries", std::string(4000, 'y'));
      raise(SIGKILL);
    });
    _exit(2);
  }
  waitpid(big, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  struct stat wal {};
  ASSERT_EQ(stat(Path("door.store-wal").c_str(), &wal), 0);
  EXPECT_GT(wal.st_size, 4 * 1024 * 1024) << "the change never reached the log";
  EXPECT_EQ(Integrity(), "ok");
  ASSERT_EQ(StoreTryOpen(Name()), 0);
  EXPECT_EQ(StoreReadDoor("world").Integer("count"), count);
  EXPECT_EQ(StoreReadList("entries").size(), static_cast<size_t>(count));
}

TEST_F(StoreTest, APlantedFileAtAnyOfItsNamesIsRefusedAndLeftAlone) {
  // A store elsewhere that a link would lead into.
  {
    ASSERT_EQ(StoreTryOpen(Path("elsewhere.store")), 0);
    StoreUpdate([](StoreTransaction& t) { t.Door("world").Set("precious", 1); });
    StoreClose();
  }
  struct stat before {};
  ASSERT_EQ(stat(Path("elsewhere.store").c_str(), &before), 0);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(geteuid(), 0u) << "the test of another user's file runs as root";
  struct Plant {
    const char* what;
    std::function<void(const std::string& at)> make;
  };
  const std::vector<Plant> plants = {
      {"a symbolic link to a store", [&](const std::string& at) { symlink(Path("elsewhere.store").c_str(), at.c_str()); }},
      {"a dangling link", [&](const std::string& at) { symlink(Path("nothing").c_str(), at.c_str()); }},
      {"a hard link", [&](const std::string& at) { link(Path("elsewhere.store").c_str(), at.c_str()); }},
      {"a FIFO", [&](const std::string& at) { mkfifo(at.c_str(), 0666); }},
      {"a device", [&](const std::string& at) { symlink("/dev/zero", at.c_str()); }},
      {"a folder", [&](const std::string& at) { mkdir(at.c_str(), 0777); }},
      {"another user's file",
       [&](const std::string& at) {
         std::ofstream(at) << "";
         chown(at.c_str(), nobody->pw_uid, nobody->pw_gid);
       }},
  };
  for (const Plant& plant : plants) {
    for (const char* end : {"", "-wal", "-shm"}) {
      const std::string at = Path("door.store") + end;
      plant.make(at);
      EXPECT_EQ(StoreTryOpen(Name()), kErrAccessDenied) << plant.what << " at door.store" << end;
      EXPECT_EQ(RunToEnd([&] { StoreOpen(Name()); }), kErrAccessDenied) << plant.what;
      struct stat st {};
      EXPECT_EQ(lstat(at.c_str(), &st), 0) << plant.what << " was removed";
      ASSERT_EQ(system(("rm -rf '" + Path("door.store") + "'*").c_str()), 0);
    }
  }
  // Nothing reached the store the links led to, and nothing was made.
  struct stat after {};
  ASSERT_EQ(stat(Path("elsewhere.store").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(access(Path("nothing").c_str(), F_OK), -1);
  // A store operation without an open store says so.
  EXPECT_EQ(StoreTryUpdate([](StoreTransaction&) {}), kErrStoreNotOpen);
}

TEST_F(StoreTest, AFileThatIsNoStoreIsRefusedUntouched) {
  std::ofstream(Path("door.store")) << "High scores:\r\nWren 600\r\n";
  EXPECT_EQ(StoreTryOpen(Name()), kErrStoreUnusable);
  EXPECT_EQ(Read("door.store"), "High scores:\r\nWren 600\r\n");
  // Another program's database.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("other.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE accounts (name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(StoreTryOpen(Path("other.db")), kErrStoreUnusable);
  EXPECT_EQ(RunToEnd([&] { StoreOpen(Path("other.db")); }), kErrStoreUnusable);
}

TEST_F(StoreTest, ANewStoreHasTheDoorUsersMode) {
  for (mode_t mask : {022, 007}) {
    const mode_t old = umask(mask);
    const std::string name = "mode" + std::to_string(mask) + ".store";
    ASSERT_EQ(StoreTryOpen(Path(name)), 0);
    StoreUpdate([](StoreTransaction& t) { t.Door("x").Set("y", 1); });
    umask(old);
    for (const std::string& file : {name, name + "-wal", name + "-shm"}) {
      struct stat st {};
      ASSERT_EQ(stat(Path(file).c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << file;
    }
    StoreClose();
  }
}

TEST_F(StoreTest, AStoreHeldByAnotherNodeMakesAChangeWaitOnlyAsLongAsAllowed) {
  ASSERT_EQ(StoreTryOpen(Name(), 1, nullptr, 300), 0);
  // Another node in the middle of a change (its write lock held).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Path("door.store").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  bool ran = false;
  EXPECT_EQ(StoreTryUpdate([&](StoreTransaction&) { ran = true; }), kErrLockTimeout);
  EXPECT_FALSE(ran);
  EXPECT_EQ(RunToEnd([&] { StoreUpdate([](StoreTransaction&) {}); }), kErrLockTimeout);
  // Readers go on meanwhile.
  EXPECT_TRUE(StoreReadCaller("guest:1").Empty());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(StoreTryUpdate([&](StoreTransaction&) { ran = true; }), 0);
  EXPECT_TRUE(ran);
}

TEST_F(StoreTest, ASchemaUpgradeRunsOnceAndIsKept) {
  ASSERT_EQ(StoreTryOpen(Name(), 1), 0);
  StoreUpdate([](StoreTransaction& t) {
    t.Caller("account:wren").Set("gold", "120");  // version 1 kept gold as text
    t.Caller("guest:3").Set("gold", "7");
  });
  StoreClose();

  int runs = 0;
  auto to_version_2 = [&](int from, StoreTransaction& t) {
    ASSERT_EQ(from, 1);
    EXPECT_EQ(t.SchemaVersion(), 1);
    ++runs;
    for (const std::string& id : t.CallerIds()) {
      StoreRecord& r = t.Caller(id);
      r.Set("coins", r.Integer("gold") * 100);
      r.Erase("gold");
    }
  };
  // An upgrade that fails leaves version 1 as it was.
  EXPECT_THROW(StoreTryOpen(Name(), 2,
                            [](int, StoreTransaction& t) {
                              t.Caller("account:wren").Set("coins", 1);
                              throw std::runtime_error("half done");
                            }),
               std::runtime_error);
  EXPECT_EQ(StoreTryOpen(Name(), 2), kErrStoreUnusable);  // an older store and no upgrade
  ASSERT_EQ(StoreTryOpen(Name(), 2, to_version_2), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(StoreReadCaller("account:wren").Integer("coins"), 12000);
  EXPECT_FALSE(StoreReadCaller("account:wren").Has("gold"));
  StoreClose();
  ASSERT_EQ(StoreTryOpen(Name(), 2, to_version_2), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(StoreReadCaller("guest:3").Integer("coins"), 700);
  StoreClose();
  // A door of version 1 meeting the newer store stops instead of misreading it.
  EXPECT_EQ(StoreTryOpen(Name(), 1), kErrStoreUnusable);
}

}  // namespace

}  // namespace quenderby
