// The file-service codes 90 to 101 and CHECK_REMOTE_XB through the gate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>

#include "platform/builtins.h"
#include "support/engine_test.h"
#include "support/fault_vectors.h"

namespace tarvex::test {
namespace {

// The default ofstream mode replaces any earlier contents, so each call leaves exactly text in the
// file, written without the engine.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FileServiceTest : public EngineTest {
 protected:
  // Names are kept in a std::list, whose elements never move when more are added, so the c_str
  // pointer stored in each pack stays valid for the whole test. An empty name leaves pack.name
  // null for calls that work on a handle.
  FilePack file(int32_t func, const std::string& name = "") {
    names_.push_back(name.empty() ? std::string() : path(name));
    auto pack = make_pack<FilePack>(func);
    pack.name = name.empty() ? nullptr : names_.back().c_str();
    return pack;
  }
  // The incoming handle is passed in and pack.handle is copied back whatever the result;
  // OpenOfAMissingFileReportsTheSystemsCode relies on a failed open leaving the handle as it was.
  int32_t open(const std::string& name, uint32_t mode, int32_t* handle) {
    FilePack pack = file(OPEN_FILE_XB, name);
    pack.mode = mode;
    pack.handle = *handle;
    int32_t result = call(pack);
    *handle = pack.handle;
    return result;
  }
  int32_t on_handle(int32_t func, int32_t handle) {
    FilePack pack = file(func);
    pack.handle = handle;
    return call(pack);
  }
  // As the tests use it, method 0 seeks from the start, 1 from the current position and 2 from the
  // end. The new position comes back in pack.offset.
  int32_t seek(int32_t handle, uint32_t method, uint32_t offset, uint32_t* position = nullptr) {
    FilePack pack = file(SEEK_FILE_XB);
    pack.handle = handle;
    pack.method = method;
    pack.offset = offset;
    int32_t result = call(pack);
    if (position != nullptr) *position = pack.offset;
    return result;
  }
  // count goes in as the requested length and comes back as what the call left in pack.count. A
  // read can return fewer bytes than asked without failing.
  int32_t transfer(int32_t func, int32_t handle, void* buffer, uint32_t* count) {
    FilePack pack = file(func);
    pack.handle = handle;
    pack.buffer = buffer;
    pack.count = *count;
    int32_t result = call(pack);
    *count = pack.count;
    return result;
  }

 private:
  std::list<std::string> names_;
};

TEST_F(FileServiceTest, CreateMakesAnEmptyClosedFileAndNeverOverwrites) {
  // Equal descriptor counts before and after show that create leaves no file open.
  size_t descriptors = count_open_descriptors();
  FilePack create = file(CREATE_FILE_XB, "new");
  EXPECT_EQ(0, call(create));
  EXPECT_EQ(descriptors, count_open_descriptors());
  EXPECT_EQ("", read_file_bytes(path("new")));
  struct stat info {};
  ASSERT_EQ(0, stat(path("new").c_str(), &info));
  // umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of
  // 022 the new file must have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666u & ~mask, info.st_mode & 0777u);

  write_text(path("old"), "keep me");
  FilePack again = file(CREATE_FILE_XB, "old");
  // An existing file gives TX_FILE_EXISTS both as the return value and in the pack's status field,
  // and its contents stay untouched.
  EXPECT_EQ(TX_FILE_EXISTS, call(again));
  EXPECT_EQ(TX_FILE_EXISTS, again.status);
  EXPECT_EQ("keep me", read_file_bytes(path("old")));
}

int32_t create_reporting_110(const char*) { return 110; }

TEST_F(FileServiceTest, CreateReportsAServiceStatus110AsExists) {
  // The replacement create returns 110, which the engine reports as TX_FILE_EXISTS. The vector is
  // set back to 0 before the test ends.
  ASSERT_EQ(0, set_vector(TX_VEC_CREATE_FILE, reinterpret_cast<intptr_t>(&create_reporting_110)));
  FilePack create = file(CREATE_FILE_XB, "x");
  EXPECT_EQ(TX_FILE_EXISTS, call(create));
  ASSERT_EQ(0, set_vector(TX_VEC_CREATE_FILE, 0));
}

TEST_F(FileServiceTest, ReadWriteSeekAndTruncate) {
  FilePack create = file(CREATE_FILE_XB, "f");
  ASSERT_EQ(0, call(create));
  int32_t handle = 0;
  ASSERT_EQ(0, open("f", TX_MODE_READ_WRITE, &handle));
  // Handles 0 to 2 are refused as reserved, so a real open yields 3 or more.
  EXPECT_GE(handle, 3);

  char text[] = "0123456789";
  uint32_t count = 10;
  ASSERT_EQ(0, transfer(WRITE_FILE_XB, handle, text, &count));
  EXPECT_EQ(10u, count);
  uint32_t position = 0;
  // The offset -4, cast to uint32_t, with method 1 moves back 4 from position 10 and gives 6.
  ASSERT_EQ(0, seek(handle, 1, static_cast<uint32_t>(-4), &position));  // back from here
  EXPECT_EQ(6u, position);
  char got[16] = {};
  count = 16;
  // From position 6 in a 10-byte file only 4 of the 16 requested bytes exist.
  ASSERT_EQ(0, transfer(READ_FILE_XB, handle, got, &count));
  EXPECT_EQ(4u, count);  // a short read is no failure
  EXPECT_EQ("6789", std::string(got, 4));
  ASSERT_EQ(0, seek(handle, 2, 0, &position));
  EXPECT_EQ(10u, position);
  // Method 3 lies outside 0 to 2 and gives EINVAL.
  EXPECT_EQ(EINVAL, seek(handle, 3, 0));

  // A zero-byte write sets the end of the file at the position.
  ASSERT_EQ(0, seek(handle, 0, 100));
  count = 0;
  // A null buffer with count 0 first grows the file to position 100. After a seek to 4, the same
  // call cuts the file to "0123".
  ASSERT_EQ(0, transfer(WRITE_FILE_XB, handle, nullptr, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(100u, std::filesystem::file_size(path("f")));
  ASSERT_EQ(0, seek(handle, 0, 4));
  ASSERT_EQ(0, transfer(WRITE_FILE_XB, handle, nullptr, &count));
  EXPECT_EQ("0123", read_file_bytes(path("f")));

  EXPECT_EQ(0, on_handle(COMMIT_FILE_XB, handle));
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
  // The handle is already closed, so a second close gives EBADF.
  EXPECT_EQ(EBADF, on_handle(CLOSE_FILE_XB, handle));
}

TEST_F(FileServiceTest, ReservedHandlesAreRefused) {
  for (int32_t handle : {0, 1, 2}) EXPECT_EQ(TX_RESERVED_HANDLE, on_handle(CLOSE_FILE_XB, handle));
}

TEST_F(FileServiceTest, ReadOnlyHandleRefusesWrites) {
  write_text(path("r"), "abc");
  int32_t handle = 0;
  ASSERT_EQ(0, open("r", TX_MODE_READ, &handle));
  char byte = 'x';
  uint32_t count = 1;
  FilePack pack = file(WRITE_FILE_XB);
  pack.handle = handle;
  pack.buffer = &byte;
  pack.count = count;
  EXPECT_EQ(EBADF, call(pack));  // Linux's answer for a handle not open for writing
  EXPECT_EQ(1u, pack.count);     // outputs are written only on success
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
  EXPECT_EQ("abc", read_file_bytes(path("r")));
}

TEST_F(FileServiceTest, OpenOfAMissingFileReportsTheSystemsCode) {
  // The -7 sentinel shows that a failed open writes nothing into the handle.
  int32_t handle = -7;
  EXPECT_EQ(ENOENT, open("missing", TX_MODE_READ_WRITE, &handle));
  EXPECT_EQ(-7, handle);
}

// Only regular files open: a FIFO would otherwise block the open until a
// writer came, a directory or device would be read as a table.
TEST_F(FileServiceTest, OpenRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(0, ::mkfifo(path("pipe.dbf").c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(path("folder.dbf").c_str(), 0700));
  struct Case {
    const char* name;
    uint32_t mode;
    int32_t status;
  };
  const Case cases[] = {
      {"pipe.dbf", TX_MODE_READ, EINVAL},
      {"pipe.dbf", TX_MODE_READ_WRITE, EINVAL},
      {"folder.dbf", TX_MODE_READ, EISDIR},
      {"folder.dbf", TX_MODE_READ_WRITE, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    // Each open runs on its own thread, so a FIFO open that blocks shows up as a 10-second timeout
    // instead of hanging the whole run.
    auto opened = std::async(std::launch::async, [&] {
      int32_t handle = 0;
      return open(c.name, c.mode, &handle);
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Free the blocked open so that the test can end.
      std::ofstream(path(c.name)) << "x";
      FAIL() << "the open waited";
    }
    // The FIFO gives EINVAL in both modes and the directory gives EISDIR.
    EXPECT_EQ(c.status, opened.get());
  }
  // The regular file beside them still opens, for writing too.
  write_text(path("plain.dbf"), "abc");
  int32_t handle = 0;
  ASSERT_EQ(0, open("plain.dbf", TX_MODE_READ_WRITE, &handle));
  uint32_t count = 3;
  char bytes[3] = {'x', 'y', 'z'};
  EXPECT_EQ(0, transfer(WRITE_FILE_XB, handle, bytes, &count));
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
}

TEST_F(FileServiceTest, ExpandGrowsFromTheCurrentPositionAndNeverShrinks) {
  write_text(path("e"), std::string(2000, 'e'));
  int32_t handle = 0;
  ASSERT_EQ(0, open("e", TX_MODE_READ_WRITE, &handle));
  ASSERT_EQ(0, seek(handle, 0, 1024));
  FilePack expand = file(EXPAND_FILE_XB);
  expand.handle = handle;
  // With count left as make_pack set it, expand reports 1024 in offset and the file keeps its 2000
  // bytes.
  ASSERT_EQ(0, call(expand));
  EXPECT_EQ(1024u, expand.offset);
  EXPECT_EQ(2000u, std::filesystem::file_size(path("e")));
  // 1024 + 512 lies inside the file: it keeps its 2000 bytes.
  expand.count = 512;
  ASSERT_EQ(0, call(expand));
  EXPECT_EQ(2000u, expand.offset);
  EXPECT_EQ(2000u, std::filesystem::file_size(path("e")));
  uint32_t position = 0;
  ASSERT_EQ(0, seek(handle, 1, 0, &position));
  // The position moved from 1024 by the 512 counted, to 1536.
  EXPECT_EQ(1536u, position);
  // 1536 + 1000 lies beyond it: the file grows to end there.
  expand.count = 1000;
  ASSERT_EQ(0, call(expand));
  // 1536 + 1000 = 2536 becomes both the reported offset and the new file size, while the first
  // 2000 bytes stay as they were.
  EXPECT_EQ(2536u, expand.offset);
  EXPECT_EQ(2536u, std::filesystem::file_size(path("e")));
  EXPECT_EQ(std::string(2000, 'e'), read_file_bytes(path("e")).substr(0, 2000));
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
}

// A descriptor of an open data, memo or index file is the engine's: a plain
// code that moved, wrote or closed it would make the engine write into
// whatever file gets the number next.
TEST_F(FileServiceTest, HandlesOfTheEnginesFilesAreRefused) {
  // The table has one memo field, so opening it also opens a memo file, whose handle STAT_DATA_XB
  // returns below.
  FieldDescriptor field{};
  std::strcpy(field.name, "NOTE");
  field.type = 'M';
  field.length = 10;
  const std::string table = path("t.dbf");
  auto create = make_pack<CreateDataPack>(CREATE_DATA_XB);
  create.file_name = table.c_str();
  create.field_count = 1;
  create.fields = &field;
  create.version = 0x8B;
  ASSERT_EQ(0, call(create));
  auto open_data = make_pack<OpenDataPack>(OPEN_DATA_XB);
  open_data.file_name = table.c_str();
  open_data.mode = TX_MODE_READ_WRITE;
  ASSERT_EQ(0, call(open_data));
  const std::string index = path("t.ix3");
  auto create_index = make_pack<CreateIndexPack>(CREATE_INDEX_XB);
  create_index.name = index.c_str();
  create_index.expression = "NOTE";
  create_index.data_handle = open_data.handle;
  create_index.key_flags = 1;
  create_index.node_size = 512;
  ASSERT_EQ(0, call(create_index));
  auto open_index = make_pack<OpenIndexPack>(OPEN_INDEX_XB);
  open_index.name = index.c_str();
  open_index.mode = TX_MODE_READ_WRITE;
  open_index.data_handle = open_data.handle;
  ASSERT_EQ(0, call(open_index));
  auto stat = make_pack<StatDataPack>(STAT_DATA_XB);
  stat.handle = open_data.handle;
  ASSERT_EQ(0, call(stat));
  ASSERT_NE(0, stat.memo_handle);

  const std::string before = read_file_bytes(table);
  char byte = 'x';
  // Each of the six file-service codes on the table, memo and index handles must give
  // TX_WRONG_KIND. The unchanged table bytes show that none of them reached the file.
  for (int32_t handle : {open_data.handle, stat.memo_handle, open_index.handle}) {
    for (int32_t code :
         {int32_t{SEEK_FILE_XB}, int32_t{READ_FILE_XB}, int32_t{WRITE_FILE_XB},
          int32_t{CLOSE_FILE_XB}, int32_t{EXPAND_FILE_XB}, int32_t{COMMIT_FILE_XB}}) {
      FilePack pack = file(code);
      pack.handle = handle;
      pack.buffer = &byte;
      pack.count = 1;
      pack.offset = 0;
      EXPECT_EQ(TX_WRONG_KIND, call(pack)) << "code " << code << " handle " << handle;
    }
  }
  EXPECT_EQ(before, read_file_bytes(table));
  auto close_index = make_pack<HandlePack>(CLOSE_INDEX_XB);
  close_index.handle = open_index.handle;
  EXPECT_EQ(0, call(close_index));
  auto close_data = make_pack<HandlePack>(CLOSE_DATA_XB);
  close_data.handle = open_data.handle;
  EXPECT_EQ(0, call(close_data));  // every descriptor was still its own
}

TEST_F(FileServiceTest, AccessOpensAndClosesAgain) {
  // ACCESS_FILE_XB reports whether the file opens and closes it again. The handle field keeps 4321
  // and the descriptor count is unchanged.
  FilePack access = file(ACCESS_FILE_XB, "missing");
  access.handle = 4321;
  EXPECT_EQ(ENOENT, call(access));
  write_text(path("here"), "x");
  size_t descriptors = count_open_descriptors();
  access = file(ACCESS_FILE_XB, "here");
  access.handle = 4321;
  access.mode = TX_MODE_READ_WRITE;
  EXPECT_EQ(0, call(access));
  EXPECT_EQ(4321, access.handle);
  EXPECT_EQ(descriptors, count_open_descriptors());
}

TEST_F(FileServiceTest, DeleteRenameAndMakeDirectory) {
  write_text(path("a"), "A");
  FilePack rename = file(RENAME_FILE_XB, "a");
  std::string target = path("b");
  rename.new_name = target.c_str();
  EXPECT_EQ(0, call(rename));
  EXPECT_EQ("A", read_file_bytes(target));
  // The source was renamed away, so a second rename gives ENOENT; the same applies to the repeated
  // delete and mkdir below.
  EXPECT_EQ(ENOENT, call(rename));

  FilePack remove = file(DELETE_FILE_XB, "b");
  EXPECT_EQ(0, call(remove));
  EXPECT_FALSE(file_exists(target));
  EXPECT_EQ(ENOENT, call(remove));

  FilePack mkdir = file(MAKE_DIR_XB, "sub");
  EXPECT_EQ(0, call(mkdir));
  EXPECT_TRUE(std::filesystem::is_directory(path("sub")));
  EXPECT_EQ(EEXIST, call(mkdir));
}

// This replacement open always reports success with handle 2, which is a reserved handle.
int32_t open_giving_handle_2(const char*, uint32_t, int32_t* handle) {
  *handle = 2;
  return 0;
}
// This replacement write always claims 10 bytes, whatever count was asked.
int32_t write_reporting_10(int32_t, uint32_t* count, const void*) {
  *count = 10;
  return 0;
}

TEST_F(FileServiceTest, WrapperRulesApplyToReplacements) {
  ASSERT_EQ(0, set_vector(TX_VEC_OPEN_FILE, reinterpret_cast<intptr_t>(&open_giving_handle_2)));
  write_text(path("w"), "");
  int32_t handle = -1;
  // The engine checks the reserved range on a replacement's result too: it refuses handle 2 and
  // leaves the caller's -1 in place.
  EXPECT_EQ(TX_RESERVED_HANDLE, open("w", TX_MODE_READ_WRITE, &handle));
  EXPECT_EQ(-1, handle);
  ASSERT_EQ(0, set_vector(TX_VEC_OPEN_FILE, 0));

  ASSERT_EQ(0, open("w", TX_MODE_READ_WRITE, &handle));
  ASSERT_EQ(0, set_vector(TX_VEC_WRITE, reinterpret_cast<intptr_t>(&write_reporting_10)));
  char header[32] = {};
  uint32_t count = 32;
  // Only 10 of 32 bytes reported written, so the engine treats it as a short write and returns
  // TX_DISK_FULL.
  EXPECT_EQ(TX_DISK_FULL, transfer(WRITE_FILE_XB, handle, header, &count));
  ASSERT_EQ(0, set_vector(TX_VEC_WRITE, 0));
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
}

TEST_F(FileServiceTest, FaultsOfTheServicesReachTheCaller) {
  write_text(path("f"), "data");
  FaultVectors faults;
  int32_t handle = 0;
  faults.fail_at(Service::kOpen, 1, EACCES);
  EXPECT_EQ(EACCES, open("f", TX_MODE_READ_WRITE, &handle));
  ASSERT_EQ(0, open("f", TX_MODE_READ_WRITE, &handle));
  faults.fail_at(Service::kSeek, 1, EIO);
  FilePack expand = file(EXPAND_FILE_XB);
  expand.handle = handle;
  expand.count = 10;
  expand.offset = 77;
  // The seek fault is returned by expand, and the pack's offset keeps its incoming 77.
  EXPECT_EQ(EIO, call(expand));
  EXPECT_EQ(77u, expand.offset);
  faults.fail_at(Service::kWrite, 1, ENOSPC);
  // The seek fault fired only once, so this expand reaches the write service and returns its
  // ENOSPC.
  EXPECT_EQ(ENOSPC, call(expand));
  faults.fail_at(Service::kCommit, 1, EIO);
  EXPECT_EQ(EIO, on_handle(COMMIT_FILE_XB, handle));
  faults.fail_at(Service::kClose, 1, EIO);
  EXPECT_EQ(EIO, on_handle(CLOSE_FILE_XB, handle));
  // The failed close left the handle open, so the next close succeeds.
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
}

TEST_F(FileServiceTest, CheckRemoteAsksTheHandleOrTheDrive) {
  write_text(path("local"), "x");
  int32_t handle = 0;
  ASSERT_EQ(0, open("local", TX_MODE_READ, &handle));
  auto remote = make_pack<RemotePack>(CHECK_REMOTE_XB);
  remote.selector = 0;
  // Selector 0 asks about the file behind a handle. Selector 1, below, asks about a drive number,
  // with 0 meaning the current directory.
  remote.handle_or_drive = handle;
  remote.result = 9;
  EXPECT_EQ(0, call(remote));
  EXPECT_EQ(0u, remote.result);  // the test directory is on a local disk
  remote.selector = 1;
  remote.handle_or_drive = 0;  // the current directory
  remote.result = 9;
  EXPECT_EQ(0, call(remote));
  EXPECT_EQ(0u, remote.result);
  remote.handle_or_drive = 3;  // no drive letters on Linux
  remote.result = 9;
  EXPECT_EQ(TX_INVALID_DRIVE, call(remote));
  // A failed check leaves result at the 9 it was given.
  EXPECT_EQ(9u, remote.result);
  EXPECT_EQ(0, on_handle(CLOSE_FILE_XB, handle));
  remote.selector = 0;
  remote.handle_or_drive = handle;
  // Once the handle is closed, selector 0 gives EBADF.
  EXPECT_EQ(EBADF, call(remote));
}

TEST(RemoteFileSystems, NetworkFileSystemsCountAsRemote) {
  const struct {
    uint64_t magic;
    bool remote;
  } cases[] = {{0x6969, true},     {0x517B, true},      {0xFF534D42, true},
               {0xFE534D42, true}, {0x01021997, true},  {0xFFFFFFFFFF534D42ull, true},
               {0xEF53, false},    {0x58465342, false}, {0x01021994, false},
               {0x9123683E, false}};
  // A magic wider than 32 bits whose low 32 bits equal the remote value 0xFF534D42 is expected to
  // count as remote too.
  for (const auto& c : cases) {
    EXPECT_EQ(c.remote, builtin::remote_file_system(c.magic)) << std::hex << c.magic;
  }
}

}  // namespace
}  // namespace tarvex::test
