// The Linux library loader, against a real shared library on disk.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <atomic>
#include <vector>

#include "platform/IEventLog.h"
#include "platform/ILibraryLoader.h"
#include "tests/fakes/skf/TestSkfLibrary.h"
#include "tests/service/TempDir.h"

namespace qal {
namespace {

TEST(PosixLibraryLoader, LoadsByPathAndFindsExports) {
  ILibraryLoader& loader = SystemLibraryLoader();
  const std::string strPath = fakes::TestSkfFolder() + "SKF_APP.so";
  std::string strError;
  LibraryHandle hLibrary = loader.Load(strPath, &strError);
  ASSERT_NE(hLibrary, nullptr) << strError;
  EXPECT_EQ(loader.Load(strPath, nullptr), hLibrary);  // the library already loaded
  EXPECT_NE(loader.FindFunction(hLibrary, "SKF_EnumDev"), nullptr);
  EXPECT_EQ(loader.FindFunction(hLibrary, "SKF_NoSuchFunction"), nullptr);
  EXPECT_EQ(loader.FindFunction(nullptr, "SKF_EnumDev"), nullptr);
}

TEST(PosixLibraryLoader, FailedLoadCarriesTheSystemsReason) {
  const std::string strPath = fakes::TestSkfFolder() + "Missing.so";
  std::string strError;
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, &strError), nullptr);
  EXPECT_EQ(strError, "cannot load " + strPath + ": cannot open shared object file: No such file or directory")
      << "the path once, then the system's reason";
  EXPECT_EQ(SystemLibraryLoader().Load(strPath, nullptr), nullptr);
}

// A loaded library stays mapped even when every dlopen reference to it is
// closed, so function addresses taken from it never dangle.
TEST(PosixLibraryLoader, NeverUnloadsALibrary) {
  const std::string strPath = fakes::TestSkfFolder() + "TestSkfNoPrvKeyDecrypt.so";
  ASSERT_EQ(dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
  LibraryHandle hLibrary = SystemLibraryLoader().Load(strPath, nullptr);
  ASSERT_NE(hLibrary, nullptr);
  dlclose(hLibrary);
  void* hStill = dlopen(strPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(hStill, hLibrary);
}

// Records the loader's reports.
class CRecordingLog final : public IEventLog {
 public:
  bool Open(const std::string&) override { return true; }
  void Write(uint16_t wType, uint32_t dwEventId, const char* pszText) override {
    m_vecEntries.push_back(std::to_string(wType) + " " + std::to_string(dwEventId) + " " + (pszText ? pszText : ""));
  }
  void WriteDebug(const std::string&) override {}
  std::vector<std::string> m_vecEntries;
};

// A clock that moves only when the test says so.
struct CManualClock {
  std::chrono::steady_clock::time_point m_now{};
  std::function<std::chrono::steady_clock::time_point()> Fn() {
    return [this] { return m_now; };
  }
};

void CopyFile(const std::string& strFrom, const std::string& strTo, mode_t mode) {
  std::filesystem::copy_file(strFrom, strTo, std::filesystem::copy_options::overwrite_existing);
  chmod(strTo.c_str(), mode);
}

// Planted library files that another user could have written or swapped are
// never loaded (their code never runs), each refusal is reported once with
// the file and the reason, and a file put right is loaded at once.
TEST(PosixLibraryLoader, RefusesFilesAnotherUserCouldHaveWritten) {
  struct Case {
    const char* pszName;
    bool bNeedsRoot;
    mode_t fileMode;
    uid_t owner;  // 0: the test's own user
    const char* pszWhy;
  };
  const Case cases[] = {
      {"group-writable library", false, 0664, 0, "Planted.so is writable by its group"},
      {"world-writable library", false, 0666, 0, "Planted.so is writable by every user"},
      {"library owned by another user", true, 0755, 65534, "Planted.so is owned by user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    if (c.bNeedsRoot && geteuid() != 0) continue;
    CTempDir dir;
    std::string lib = dir.File("Planted.so");
    CopyFile(std::string(QAL_PLANTED_DIR) + "/Planted.so", lib, c.fileMode);
    if (c.owner != 0) {
      ASSERT_EQ(chown(lib.c_str(), c.owner, c.owner), 0);
    }
    ::setenv("QAL_PLANTED_MARKER", dir.File("ran").c_str(), 1);
    CManualClock clock;
    std::unique_ptr<ILibraryLoader> loader = CreateSystemLibraryLoader(clock.Fn());
    CRecordingLog log;
    loader->ReportRefusalsTo(&log);

    std::string err;
    EXPECT_EQ(loader->Load(lib, &err), nullptr);
    EXPECT_NE(err.find(c.pszWhy), std::string::npos) << err;
    EXPECT_EQ(loader->Load(lib, nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ran"))) << "the planted library ran";
    ASSERT_EQ(log.m_vecEntries.size(), 1u);
    EXPECT_EQ(log.m_vecEntries[0].rfind("2 111 vendor library not loaded: " + lib, 0), 0u) << log.m_vecEntries[0];

    // Put right (owner and mode change the file's status): loaded at once.
    ASSERT_EQ(chown(lib.c_str(), geteuid(), getegid()), 0);
    chmod(lib.c_str(), 0644);
    EXPECT_NE(loader->Load(lib, &err), nullptr) << err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("ran")));
    ::unsetenv("QAL_PLANTED_MARKER");
  }
}

// A link in a folder that every user can write, flipped between the user's
// own library and another one while the loader checks and loads: the whole
// way is checked, so the path is refused whichever way the link points at
// the moment, and the other library never runs. (Checked only where the link
// leads, the check could pass on the own library and the load then follow
// the link to the other.)
TEST(PosixLibraryLoader, ALinkFlippedDuringTheLoadNeverLoadsTheOtherLibrary) {
  CTempDir dir;
  std::filesystem::create_directories(dir.File("own"));
  std::filesystem::create_directories(dir.File("other"));
  std::filesystem::create_directories(dir.File("loose"));
  chmod(dir.File("loose").c_str(), 0777);
  CopyFile(fakes::TestSkfFolder() + "SKF_APP.so", dir.File("own/lib.so"), 0755);
  CopyFile(std::string(QAL_PLANTED_DIR) + "/Planted.so", dir.File("other/lib.so"), 0775);
  ::setenv("QAL_PLANTED_MARKER", dir.File("ran").c_str(), 1);
  constexpr int kRounds = 200;
  std::atomic<int> round{-1};
  std::atomic<bool> bDone{false};
  std::thread flipper([&] {
    for (bool bOwn = true; !bDone; bOwn = !bOwn) {
      const int n = round.load();
      if (n < 0) continue;
      const std::string link = dir.File("loose/l" + std::to_string(n));
      const std::string next = link + ".next";
      std::error_code ec;
      std::filesystem::remove(next, ec);
      std::filesystem::create_directory_symlink(dir.File(bOwn ? "own" : "other"), next, ec);
      std::filesystem::rename(next, link, ec);  // replaces the link in one step
    }
  });
  int nRefused = 0;
  for (int n = 0; n < kRounds; ++n) {
    std::filesystem::create_directory_symlink(dir.File("own"), dir.File("loose/l" + std::to_string(n)));
    round = n;
    CManualClock clock;
    std::string err;
    if (CreateSystemLibraryLoader(clock.Fn())->Load(dir.File("loose/l" + std::to_string(n) + "/lib.so"), &err) ==
            nullptr &&
        err.find("/loose is writable by every user") != std::string::npos) {
      ++nRefused;
    }
  }
  bDone = true;
  flipper.join();
  ::unsetenv("QAL_PLANTED_MARKER");
  EXPECT_EQ(nRefused, kRounds);
  EXPECT_FALSE(std::filesystem::exists(dir.File("ran"))) << "the other library ran";
}

// A failed load is not tried again while the file stays as it was and the
// retry interval has not passed: a dependency that appears beside the library
// counts only once the interval is over.
TEST(PosixLibraryLoader, RemembersAFailedLoadUntilTheIntervalHasPassed) {
  CTempDir dir;
  std::string lib = dir.File("Dependent.so");
  CopyFile(std::string(QAL_PLANTED_DIR) + "/Dependent.so", lib, 0755);
  CManualClock clock;
  std::unique_ptr<ILibraryLoader> loader = CreateSystemLibraryLoader(clock.Fn());

  std::string err;
  EXPECT_EQ(loader->Load(lib, &err), nullptr);
  EXPECT_NE(err.find("libqalplanteddep.so"), std::string::npos) << err;
  CopyFile(std::string(QAL_PLANTED_DIR) + "/libqalplanteddep.so", dir.File("libqalplanteddep.so"), 0755);
  clock.m_now += kRetryAfter - std::chrono::seconds(1);
  std::string again;
  EXPECT_EQ(loader->Load(lib, &again), nullptr) << "tried again within the interval";
  EXPECT_EQ(again, err);
  clock.m_now += std::chrono::seconds(1);
  LibraryHandle hLibrary = loader->Load(lib, &err);
  ASSERT_NE(hLibrary, nullptr) << err;
  EXPECT_NE(loader->FindFunction(hLibrary, "PlantedDependent"), nullptr);
}

// A missing library that then appears is loaded on the next call.
TEST(PosixLibraryLoader, AFileThatAppearsIsTriedAtOnce) {
  CTempDir dir;
  std::string lib = dir.File("SKF_APP.so");
  CManualClock clock;
  std::unique_ptr<ILibraryLoader> loader = CreateSystemLibraryLoader(clock.Fn());
  EXPECT_EQ(loader->Load(lib, nullptr), nullptr);
  CopyFile(fakes::TestSkfFolder() + "SKF_APP.so", lib, 0755);
  std::string err;
  EXPECT_NE(loader->Load(lib, &err), nullptr) << err;
}

}  // namespace
}  // namespace qal
