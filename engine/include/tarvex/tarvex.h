/*
 * Tarvex: the public interface of the engine. Valid C99 and C++.
 *
 * Everything is reached through CallGate(pack). A pack is a caller-owned
 * struct whose first member is the function code and whose second receives
 * the status. 32-bit numbers are int32_t/uint32_t; every address is a
 * pointer, so on a 64-bit platform the offsets follow natural alignment.
 * Nothing may depend on the 32-bit offsets of the historical layout.
 */
#ifndef TARVEX_TARVEX_H
#define TARVEX_TARVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* The one entry point                                                       */
/* ------------------------------------------------------------------------ */

/* Runs the operation selected by the function code at the start of the pack.
 * Returns 0 on success, else the status (also stored in the pack), except for
 * the list operations (INSERT_XB, UPDATE_XB, REINDEX_XB, LOCK_XB, UNLOCK_XB,
 * RELOCK_XB), which return the signed position of the failing pack. */
int32_t CallGate(void *pack);

/* Ends an INSERT_XB / UPDATE_XB list and asks for everything to be rolled
 * back (status 8397): the all-ones address. */
#define TX_LIST_END_ROLLBACK ((void *)UINTPTR_MAX)

/* ------------------------------------------------------------------------ */
/* Function codes                                                            */
/* ------------------------------------------------------------------------ */

enum {
  INIT_XB = 1,
  EXIT_XB = 2,
  QUERY_MEMORY_XB = 4,
  BACKUP_FILE_XB = 6,
  STAT_HANDLE_XB = 7,
  QUERY_LAST_ERROR_XB = 8,
  QUERY_SYSVARS_XB = 10,
  SET_SYSVARS_XB = 11,
  PROBE_ENGINE_XB = 12,
  QUERY_VECTORS_XB = 13,
  SET_VECTORS_XB = 14,
  CREATE_DATA_XB = 20,
  OPEN_DATA_XB = 21,
  CLOSE_DATA_XB = 22,
  STAT_DATA_XB = 23,
  READ_DATA_HEADER_XB = 24,
  FLUSH_DATA_HEADER_XB = 25,
  COPY_DATA_HEADER_XB = 26,
  ZAP_DATA_XB = 27,
  CREATE_INDEX_XB = 30,
  OPEN_INDEX_XB = 31,
  CLOSE_INDEX_XB = 32,
  STAT_INDEX_XB = 33,
  READ_INDEX_HEADER_XB = 34,
  FLUSH_INDEX_HEADER_XB = 35,
  COPY_INDEX_HEADER_XB = 36,
  ZAP_INDEX_XB = 37,
  GET_DESCRIPTOR_XB = 40,
  GET_RECORD_XB = 41,
  ADD_RECORD_XB = 42,
  UPDATE_RECORD_XB = 43,
  DELETE_RECORD_XB = 44,
  UNDELETE_RECORD_XB = 45,
  REMOVE_LAST_RECORD_XB = 46,
  PACK_RECORDS_XB = 47,
  GET_MEMO_SIZE_XB = 50,
  GET_MEMO_XB = 51,
  ADD_MEMO_XB = 52,
  UPDATE_MEMO_XB = 53,
  DELETE_MEMO_XB = 54,
  MEMO_FILE_XB = 59,
  FIRST_KEY_XB = 60,
  EQUAL_KEY_XB = 61,
  NEXT_KEY_XB = 62,
  PREV_KEY_XB = 63,
  LAST_KEY_XB = 64,
  STORE_KEY_XB = 65,
  DELETE_KEY_XB = 66,
  BUILD_KEY_XB = 67,
  CURRENT_KEY_XB = 68,
  FIND_RECORD_KEY_XB = 69,
  GET_FIRST_XB = 70,
  GET_EQUAL_XB = 71,
  GET_NEXT_XB = 72,
  GET_PREV_XB = 73,
  GET_LAST_XB = 74,
  INSERT_XB = 75,
  UPDATE_XB = 76,
  REINDEX_XB = 77,
  LOCK_XB = 80,
  UNLOCK_XB = 81,
  LOCK_INDEX_XB = 82,
  UNLOCK_INDEX_XB = 83,
  LOCK_DATA_XB = 84,
  UNLOCK_DATA_XB = 85,
  CHECK_REMOTE_XB = 86,
  RELOCK_XB = 87,
  RELOCK_INDEX_XB = 88,
  RELOCK_DATA_XB = 89,
  DELETE_FILE_XB = 90,
  RENAME_FILE_XB = 91,
  CREATE_FILE_XB = 92,
  OPEN_FILE_XB = 93,
  SEEK_FILE_XB = 94,
  READ_FILE_XB = 95,
  WRITE_FILE_XB = 96,
  CLOSE_FILE_XB = 97,
  ACCESS_FILE_XB = 98,
  EXPAND_FILE_XB = 99,
  MAKE_DIR_XB = 100,
  COMMIT_FILE_XB = 101
};

#define TX_LAST_FUNCTION_CODE 101

/* Engine version reported by INIT_XB: 2110 (read as 2.110), revision 5. */
#define TX_ENGINE_VERSION 2110
#define TX_ENGINE_REVISION 5

/* ------------------------------------------------------------------------ */
/* Status codes. 0 is success; codes below 8192 are the platform's (errno)   */
/* or platform-style codes that the engine sets itself.                      */
/* ------------------------------------------------------------------------ */

enum {
  TX_OK = 0,
  /* platform-style codes set by the engine */
  TX_NO_MEMORY = 8,
  TX_INVALID_DRIVE = 15,
  TX_SHORT_READ = 38,
  TX_DISK_FULL = 39,
  TX_FILE_EXISTS = 80,
  TX_MUTEX_ABANDONED = 105,
  TX_ENGINE_BUSY = 640,
  /* close: the file was closed, but 8192 + bits */
  TX_CLOSE_PARTIAL = 8192,
  TX_CLOSE_HEADER_FAILED_BIT = 1,
  TX_CLOSE_RELEASE_FAILED_BIT = 2,
  TX_CLOSE_MEMO_FAILED_BIT = 4,
  /* call gate, start-up, handles, general */
  TX_BAD_FUNCTION = 8300,
  TX_NOT_STARTED = 8302,
  TX_ALREADY_STARTED = 8303,
  TX_NO_FREE_SLOT = 8304,
  TX_RESERVED_HANDLE = 8305,
  TX_BAD_HANDLE = 8306,
  TX_HEADER_CHANGED = 8307,
  TX_WRONG_KIND = 8308,
  TX_TOO_MANY_PACKS = 8309,
  TX_NO_RECORD_BUFFER = 8310,
  TX_NO_KEY_BUFFER = 8311,
  TX_NO_MEMO_BUFFER = 8312,
  TX_BAD_ITEM = 8314,
  TX_READ_ONLY_ITEM = 8315,
  TX_POSITION_RANGE = 8316,
  TX_OPERATION_RUNNING = 8317,
  TX_LIST_ROLLED_BACK = 8397,
  /* locks */
  TX_NOT_LOCKED = 8402,
  TX_SHARED_HEADER_WRITE = 8403,
  /* index files, keys, key expressions, composite operations */
  TX_KEY_NOT_FOUND = 8501,
  TX_KEY_EXISTS = 8502,
  TX_END_OF_INDEX = 8503,
  TX_TOP_OF_INDEX = 8504,
  TX_INDEX_EMPTY = 8505,
  TX_LAST_KEY_OVERRUN = 8506,
  TX_TREE_TOO_DEEP = 8507,
  TX_READ_NODE_ZERO = 8508,
  TX_WRITE_NODE_ZERO = 8509,
  TX_OLD_INDEX_FORMAT = 8521,
  TX_NOT_INDEX_FILE = 8522,
  TX_BAD_KEY_LENGTH = 8523,
  TX_INDEX_NOT_CLOSED_CLEANLY = 8524,
  TX_INDEX_STALE = 8525,
  TX_NO_KEY_COMPILER = 8531,
  TX_NO_KEY_BUILDER = 8532,
  TX_BAD_SORT_FUNCTION = 8533,
  TX_BAD_NODE_SIZE = 8534,
  TX_NAME_TOO_LONG = 8535,
  TX_EMPTY_EXPRESSION = 8541,
  TX_EXPRESSION_TOO_LONG = 8542,
  TX_EXPRESSION_NAME_TOO_LONG = 8543,
  TX_UNKNOWN_NAME = 8544,
  TX_TOO_MANY_PARTS = 8545,
  TX_BAD_SUBSTR = 8546,
  TX_SUBSTR_BEYOND_FIELD = 8547,
  TX_EXPRESSION_SYNTAX = 8548,
  TX_REINDEX_BUFFER_SMALL = 8551,
  TX_REINDEX_TOO_MANY_RUNS = 8552,
  TX_REINDEX_LAYOUT = 8553,
  TX_ENUMERATOR_EXHAUSTED = 8554,
  TX_INSERT_POSITIVE_RECORD = 8561,
  TX_INSERT_BAD_PREVIOUS = 8563,
  TX_INSERT_UNDO_KEY = 8564,
  TX_INSERT_UNDO_COUNT = 8565,
  TX_UPDATE_NO_RECORD = 8571,
  TX_UPDATE_NOT_SAVED = 8572,
  TX_UPDATE_UNDO_RECORD = 8573,
  TX_UPDATE_UNDO_NEW_KEY = 8574,
  TX_UPDATE_UNDO_OLD_KEY = 8575,
  /* data files, records, key building */
  TX_NO_DATA_FILE = 8601,
  TX_FIELD_NAME_UNTERMINATED = 8602,
  TX_RECORD_TOO_LONG = 8603,
  TX_FIELD_NOT_FOUND = 8604,
  TX_BAD_FIELD_COUNT = 8605,
  TX_RECORD_LENGTH_ZERO = 8606,
  TX_PACK_BUFFER_SMALL = 8607,
  TX_PACK_COUNT_NEGATIVE = 8608,
  TX_BAD_RECORD_NUMBER = 8609,
  TX_RECORD_SKIPPED = 8610,
  TX_FIELD_BEYOND_RECORD = 8611, /* a field used lies past the record length */
  TX_RECORDS_PAST_END = 8612,    /* header counts more records than the file holds */
  TX_DATA_NOT_CLOSED_CLEANLY = 8613,
  /* memo files */
  TX_MEMO_NOT_OPENED = 8701,
  TX_NO_MEMO_FILE = 8702,
  TX_MEMO_BLOCK_SIZE = 8703,
  TX_NOT_MEMO_BLOCK = 8704,
  TX_MEMO_OFFSET = 8705,
  TX_MEMO_NUMBER_ZERO = 8706,
  TX_MEMO_CHAIN_IN_USE = 8707,
  TX_MEMO_BLOCK_ZERO = 8708,
  TX_MEMO_LENGTH_ZERO = 8709,
  TX_MEMO_NOT_SHORTER = 8710,
  TX_MEMO_FOREIGN_FORMAT = 8711
};

/* ------------------------------------------------------------------------ */
/* System variables (items 0 to 43), pointer-width values                    */
/* ------------------------------------------------------------------------ */

enum {
  TX_SYSVAR_TABLE = 0,          /* address of the table itself */
  TX_SYSVAR_COMPARE_FIRST = 1,  /* 1..19: compare routine for sort id n */
  TX_SYSVAR_COMPARE_LAST = 19,
  TX_SYSVAR_KEY_BUILD = 20,
  TX_SYSVAR_KEY_COMPILE = 21,
  TX_SYSVAR_MEMORY_COUNTERS = 26, /* low 16 bits allocations, high 16 releases */
  TX_SYSVAR_999 = 27,
  TX_SYSVAR_MAX_HANDLES = 28,
  TX_SYSVAR_MUTEX = 29,
  TX_SYSVAR_LOCK_EXTRA = 30,
  TX_SYSVAR_MUTEX_WAIT_MS = 31,
  TX_SYSVAR_PACK_BUFFER = 32,
  TX_SYSVAR_REINDEX_BUFFER = 33,
  TX_SYSVAR_REINDEX_FILL = 34,
  TX_SYSVAR_WORK_DIRECTORY = 35,
  TX_SYSVAR_SKIP_BYTE = 36,
  TX_SYSVAR_HEADER_EACH_PACK = 37,
  TX_SYSVAR_MEMO_BLOCK_SIZE = 38,
  TX_SYSVAR_MEMO_EXTENSION = 39,
  TX_SYSVAR_MAX_RECORD_OFFSET = 40,
  TX_SYSVAR_MAX_NODE_OFFSET = 41,
  TX_SYSVAR_OPTIONS = 42,
  TX_SYSVAR_PROGRESS = 43,
  TX_SYSVAR_COUNT = 44
};

/* Option bit of system variable 42: NEXT/PREV first re-seek the caller's key. */
#define TX_OPTION_RESEEK 1u

/* ------------------------------------------------------------------------ */
/* Vectors (items 0 to 33): replaceable platform routines, 0 = built-in      */
/* ------------------------------------------------------------------------ */

enum {
  TX_VEC_TABLE = 0,
  TX_VEC_CLOSE_FILE = 2,
  TX_VEC_MAKE_DIR = 3,
  TX_VEC_CREATE_FILE = 4,
  TX_VEC_DELETE_FILE = 6,
  TX_VEC_RENAME_FILE = 8,
  TX_VEC_OPEN_FILE = 9,
  TX_VEC_READ = 10,
  TX_VEC_SEEK = 11,
  TX_VEC_COMMIT = 12,
  TX_VEC_WRITE = 13,
  TX_VEC_LOCK = 14,
  TX_VEC_DRIVE_REMOTE = 15,
  TX_VEC_HANDLE_REMOTE = 16,
  TX_VEC_STARTUP_NOTIFY = 17,
  TX_VEC_SHUTDOWN_NOTIFY = 18,
  TX_VEC_FREE_MEMORY = 19,
  TX_VEC_COLLATE_TABLE = 20,
  TX_VEC_COUNTRY_INFO = 21,
  TX_VEC_LAST_ERROR = 22,
  TX_VEC_AVAILABLE_MEMORY = 23,
  TX_VEC_TEMP_DIRECTORY = 24,
  TX_VEC_SYSTEM_INFO = 25,
  TX_VEC_ALLOCATE = 26,
  TX_VEC_HANDLE_COUNT = 27,
  TX_VEC_DATE_TIME = 28,
  TX_VEC_UPPER_CASE = 29,
  TX_VEC_CLOSE_MUTEX = 30,
  TX_VEC_CREATE_MUTEX = 31,
  TX_VEC_RELEASE_MUTEX = 32,
  TX_VEC_WAIT_MUTEX = 33,
  TX_VEC_COUNT = 34
};

/* Open mode bits (open service and OPEN_DATA_XB / OPEN_INDEX_XB). */
#define TX_MODE_READ 0x0u
#define TX_MODE_WRITE 0x1u
#define TX_MODE_READ_WRITE 0x2u
#define TX_MODE_SHARE_COMPAT 0x00u
#define TX_MODE_DENY_ALL 0x10u
#define TX_MODE_DENY_WRITE 0x20u
#define TX_MODE_DENY_READ 0x30u
#define TX_MODE_DENY_NONE 0x40u
#define TX_MODE_SEQUENTIAL 0x100u
#define TX_MODE_RANDOM 0x200u
/* Opt-in: small reads and in-place writes copy through a shared mapping of
   the file (see the guide, "Mapped writes"). A wild write of the host into
   the mapping then changes the file; the default maps nothing. OPEN_DATA_XB
   and OPEN_INDEX_XB pass it on to the memo file and to the open service. */
#define TX_MODE_MAPPED_WRITES 0x1000u
#define TX_MODE_KEEP_NAME_CASE 0x80000000u /* OPEN_DATA_XB: keep field-name case */

/* Lock modes handed to the lock service (vector 14). */
#define TX_LOCK_UNLOCK 0x1u
#define TX_LOCK_SHARED 0x2u
#define TX_LOCK_RELOCK 0x4u

/* Routine types of the vectors. Every routine returns 0 or a status; outputs
 * come back through the pointers. Handles are the platform's descriptors. */
typedef int32_t (*TxCloseFileFn)(int32_t handle);
typedef int32_t (*TxMakeDirFn)(const char *name);
typedef int32_t (*TxCreateFileFn)(const char *name);
typedef int32_t (*TxDeleteFileFn)(const char *name);
typedef int32_t (*TxRenameFileFn)(const char *old_name, const char *new_name);
typedef int32_t (*TxOpenFileFn)(const char *name, uint32_t mode, int32_t *handle);
/* count: bytes wanted in, bytes read out. A short count is not an error. */
typedef int32_t (*TxReadFn)(int32_t handle, uint32_t *count, void *buffer);
/* method 0 start, 1 current, 2 end; offset in, new position out. */
typedef int32_t (*TxSeekFn)(int32_t handle, uint32_t method, uint32_t *offset);
typedef int32_t (*TxCommitFn)(int32_t handle);
/* count: bytes to write in, bytes written out. A count of 0 sets the end of
 * the file at the current position. */
typedef int32_t (*TxWriteFn)(int32_t handle, uint32_t *count, const void *buffer);
typedef int32_t (*TxLockFn)(int32_t handle, uint32_t mode, uint32_t offset,
                            uint32_t length, intptr_t extra);
typedef int32_t (*TxDriveRemoteFn)(uint32_t drive, uint32_t *result, uint32_t *extra);
typedef int32_t (*TxHandleRemoteFn)(int32_t handle, uint32_t *result, uint32_t *extra);
typedef void (*TxExitRoutine)(void);
typedef int32_t (*TxNotifyFn)(TxExitRoutine exit_routine);
typedef int32_t (*TxFreeMemoryFn)(void *address);
typedef int32_t (*TxCollateTableFn)(uint32_t code_page, uint32_t country_code,
                                    uint8_t *table, uint32_t charset_flag);
typedef int32_t (*TxCountryInfoFn)(uint32_t *code_page, uint32_t *country_code,
                                   uint32_t charset_flag);
typedef int32_t (*TxLastErrorFn)(int32_t status, uint32_t *detail1, uint32_t *detail2,
                                 uint32_t *detail3);
/* Returns the bytes of memory available (at most 0xFFFFFFFF). */
typedef uint32_t (*TxAvailableMemoryFn)(void);
/* Fills a 256-byte buffer with the temporary directory name. */
typedef int32_t (*TxTempDirectoryFn)(char *buffer);
typedef int32_t (*TxSystemInfoFn)(uint32_t *version, uint32_t *ticks, uint32_t *max_path,
                                  uint32_t *max_component);
/* Must deliver a zero-filled block. */
typedef int32_t (*TxAllocateFn)(uint32_t size, void **address);
typedef int32_t (*TxHandleCountFn)(uint32_t *count);
typedef int32_t (*TxDateTimeFn)(uint32_t *time, uint32_t *date, uint32_t *weekday,
                                uint32_t *extra);
typedef int32_t (*TxUpperCaseFn)(char *text, uint32_t length);
typedef int32_t (*TxCloseMutexFn)(intptr_t mutex);
typedef int32_t (*TxCreateMutexFn)(intptr_t *mutex);
typedef int32_t (*TxReleaseMutexFn)(intptr_t mutex);
typedef int32_t (*TxWaitMutexFn)(intptr_t mutex, uint32_t milliseconds);

/* Caller-supplied routines held in system variables. */

/* Compare routine (items 1 to 19): negative, 0 or positive. With both key
 * addresses 0 it returns the address of its high key. */
typedef intptr_t (*TxCompareFn)(const void *key1, const void *key2, uint32_t length,
                                int32_t index_handle);
/* Key-build routine (item 20). */
typedef int32_t (*TxKeyBuildFn)(int32_t index_handle, const void *record, void *key,
                                uint32_t *key_length, uint32_t *key_flags);
/* Key-expression compile routine (item 21): data control block, index control
 * block (or creation image), key length out. */
typedef int32_t (*TxKeyCompileFn)(void *data_control_block, void *index_control_block,
                                  uint32_t *key_length);

/* Handed to the progress callback (item 43) by PACK_RECORDS_XB and REINDEX_XB. */
typedef struct ProgressRecord {
  uint32_t reserved;  /* not set */
  uint32_t operation; /* 1 PACK_RECORDS_XB, 0 REINDEX_XB */
  int32_t handle;     /* the file being worked on */
  uint32_t percent;   /* 1 to 99 while working, 0 in the last call */
} ProgressRecord;
typedef void (*TxProgressFn)(ProgressRecord *progress);

/* ------------------------------------------------------------------------ */
/* Packs: call gate, start-up, system variables, vectors, handles            */
/* ------------------------------------------------------------------------ */

/* Head shared by every pack. */
typedef struct PackHead {
  int32_t func;
  int32_t status;
} PackHead;

/* INIT_XB (1) */
typedef struct InitPack {
  int32_t func;
  int32_t status;
  uint32_t handles_wanted;   /* in: file handles wanted from the platform */
  uint32_t platform_version; /* out: major * 100 + minor */
  uint32_t engine_version;   /* out: 2110 */
  uint32_t engine_revision;  /* out: 5 */
  TxExitRoutine exit_routine; /* out: register with atexit */
} InitPack;

/* QUERY_SYSVARS_XB (10), SET_SYSVARS_XB (11), QUERY_VECTORS_XB (13),
 * SET_VECTORS_XB (14) */
typedef struct SysvarPack {
  int32_t func;
  int32_t status;
  uint32_t item;
  intptr_t value; /* query: out; set: new value in, previous value out */
} SysvarPack;

/* QUERY_MEMORY_XB (4) */
typedef struct MemoryPack {
  int32_t func;
  int32_t status;
  uint32_t bytes; /* out */
} MemoryPack;

/* QUERY_LAST_ERROR_XB (8): the status field is an input for this code. */
typedef struct LastErrorPack {
  int32_t func;
  int32_t status; /* in: a status for the last-error service; out: the error */
  uint32_t detail1;
  uint32_t detail2;
  uint32_t detail3;
} LastErrorPack;

/* STAT_HANDLE_XB (7) */
typedef struct StatHandlePack {
  int32_t func;
  int32_t status;
  int32_t handle;
  int32_t kind; /* out: 1 data file, 0 index file, -1 not registered */
} StatHandlePack;

/* Codes that take only a handle: CLOSE_DATA_XB, READ_DATA_HEADER_XB,
 * FLUSH_DATA_HEADER_XB, ZAP_DATA_XB, PACK_RECORDS_XB, CLOSE_INDEX_XB,
 * READ_INDEX_HEADER_XB, FLUSH_INDEX_HEADER_XB, ZAP_INDEX_XB. */
typedef struct HandlePack {
  int32_t func;
  int32_t status;
  int32_t handle;
} HandlePack;

/* File-service codes 90 to 101. */
typedef struct FilePack {
  int32_t func;
  int32_t status;
  const char *name;     /* file or directory name */
  int32_t handle;       /* platform file handle */
  uint32_t mode;        /* open mode */
  uint32_t count;       /* byte count */
  uint32_t offset;      /* file offset or position */
  uint32_t method;      /* seek method */
  void *buffer;         /* data buffer */
  uint32_t unused;
  const char *new_name; /* rename target */
} FilePack;

/* CHECK_REMOTE_XB (86): selector 0 asks the handle service about the handle;
 * any other selector asks the drive service about the drive number (0 is the
 * current directory; Linux has no other drives). */
typedef struct RemotePack {
  int32_t func;
  int32_t status;
  uint32_t selector;
  int32_t handle_or_drive;
  uint32_t result; /* out: 1 remote, 0 local */
} RemotePack;

/* ------------------------------------------------------------------------ */
/* Packs: data files and records                                             */
/* ------------------------------------------------------------------------ */

/* Record, key and list operations (codes 41 to 46, 60 to 77). The list
 * operations chain packs through next; 0 ends the list, TX_LIST_END_ROLLBACK
 * ends it and rolls everything back. */
typedef struct AccessPack {
  int32_t func;
  int32_t status;
  int32_t handle;       /* data handle (41 to 46) or index handle */
  int32_t record;       /* record number, in or out by code */
  void *record_buffer;  /* record-length bytes, deletion flag first */
  void *key_buffer;     /* key-length bytes */
  struct AccessPack *next;
} AccessPack;

/* (data-file packs) */

/* One field of a DBF header, exactly its 32 bytes (every member is a byte,
 * so the layout is the file's on every compiler). */
typedef struct FieldDescriptor {
  char name[11];           /* up to 10 characters, NUL, zero padded */
  char type;               /* C, N, D, M, ... */
  uint8_t reserved1[4];
  uint8_t length;          /* 1 to 255; 0: the width is long_length */
  uint8_t decimals;
  uint8_t long_length[2];  /* little-endian width when length is 0 */
  uint8_t reserved2[12];
} FieldDescriptor;

/* CREATE_DATA_XB (20). The names in the field list are normalised in place
 * (upper case, zero padded). */
typedef struct CreateDataPack {
  int32_t func;
  int32_t status;
  const char *file_name;
  int32_t field_count;      /* 1 to 255 */
  FieldDescriptor *fields;  /* field_count descriptors */
  uint32_t version;         /* low 8 bits: the version byte (0x8B: with memos) */
} CreateDataPack;

/* OPEN_DATA_XB (21). The handle is also set when the status is 8701 (the
 * data file is open, its memo file is not). */
typedef struct OpenDataPack {
  int32_t func;
  int32_t status;
  int32_t handle;  /* out */
  const char *file_name;
  uint32_t mode;   /* TX_MODE_* bits; TX_MODE_KEEP_NAME_CASE keeps field-name case */
} OpenDataPack;

/* COPY_DATA_HEADER_XB (26) and BACKUP_FILE_XB (6). For BACKUP_FILE_XB a
 * negated handle copies the file without its memo file. */
typedef struct CopyPack {
  int32_t func;
  int32_t status;
  int32_t handle;
  const char *file_name;  /* the file to make; it must not exist */
} CopyPack;

/* STAT_DATA_XB (23): reads the control block without the engine mutex. */
typedef struct StatDataPack {
  int32_t func;
  int32_t status;
  int32_t handle;
  uint32_t kind_flags;        /* out: 1 for a data file */
  uint32_t state_flags;       /* out: 1 header changed, 2 locked, 4 lock shared */
  uint32_t progress;          /* out: percent of a running PACK_RECORDS_XB */
  uint32_t reserved;          /* out: 0 */
  int32_t field_count;        /* out */
  uint32_t open_mode;         /* out: bit 31 cleared */
  const char *file_name;      /* out: the name held by the engine (read only) */
  uint32_t version;           /* out */
  uint32_t date;              /* out: year * 65536 + month * 256 + day */
  uint32_t record_count;      /* out */
  uint32_t record_length;     /* out */
  uint32_t header_byte14;     /* out */
  uint32_t header_byte15;     /* out */
  const void *control_block;  /* out: read only, valid until the close */
  int32_t memo_handle;        /* out: 0 when no memo file is open */
  uint32_t memo_block_size;   /* out */
  uint32_t memo_flags;        /* out: 1 memo header changed */
  uint32_t memo_last_block;   /* out */
  uint32_t memo_last_length;  /* out: stored length word of that block */
  uint32_t lock_count;        /* out: whole-file locks held */
} StatDataPack;

/* GET_DESCRIPTOR_XB (40). Field number 0 looks the field up by the first
 * 10 bytes of descriptor.name (upper case, zero padded, as stored). */
typedef struct DescriptorPack {
  int32_t func;
  int32_t status;
  int32_t handle;
  int32_t field_number;        /* in / out */
  uint32_t field_offset;       /* out: the deletion flag is offset 0 */
  FieldDescriptor descriptor;  /* in: the name sought; out: the descriptor */
} DescriptorPack;

/* ------------------------------------------------------------------------ */
/* Packs: memo files                                                         */
/* ------------------------------------------------------------------------ */

/* (memo packs) */

/* GET_MEMO_SIZE_XB (50), GET_MEMO_XB (51), ADD_MEMO_XB (52), UPDATE_MEMO_XB
 * (53), DELETE_MEMO_XB (54). A memo is known by the number of its first
 * block; storing that number in a record is the caller's business. */
typedef struct MemoPack {
  int32_t func;
  int32_t status;
  int32_t handle;   /* data file handle */
  uint32_t unused;
  void *buffer;     /* 51: receives data; 52, 53: data to store (0 for 53: truncate) */
  uint32_t memo;    /* 50, 51, 53, 54: memo number; out: 52 new memo, 53 after update */
  uint32_t offset;  /* 51, 53: offset within the memo's data */
  uint32_t count;   /* 51, 52, 53: byte count (53 with buffer 0: new length);
                       out: 50 data length, 51 bytes delivered */
} MemoPack;

/* MEMO_FILE_XB (59) sub-functions. */
enum {
  TX_MEMO_FILE_CREATE = 1,
  TX_MEMO_FILE_OPEN = 2,
  TX_MEMO_FILE_CLOSE = 3,
  TX_MEMO_FILE_REREAD_HEADER = 4,
  TX_MEMO_FILE_WRITE_HEADER = 5
};

typedef struct MemoFilePack {
  int32_t func;
  int32_t status;
  int32_t handle;       /* data file handle */
  uint32_t subfunction; /* TX_MEMO_FILE_* */
} MemoFilePack;

/* ------------------------------------------------------------------------ */
/* Packs: index files and keys                                               */
/* ------------------------------------------------------------------------ */

/* (index packs) */

/* CREATE_INDEX_XB (30). The code page, country code and table matter only for
 * sort ids 2 and 10 to 19. */
typedef struct CreateIndexPack {
  int32_t func;
  int32_t status;
  const char *name;             /* file to create; must not exist */
  const char *expression;       /* key expression, at most 159 characters */
  int32_t data_handle;          /* data file, or -1 for an index without one */
  uint32_t key_flags;           /* bits 0-7 sort id; 8-15 key length when data_handle
                                   is -1; TX_KEY_DUPLICATES; TX_KEY_CHARSET_ANSI;
                                   bits 18-31 stored as given */
  uint32_t code_page;           /* 0 or 0xFFFFFFFF: ask the platform */
  uint32_t country_code;        /* 0 or 0xFFFFFFFF: ask the platform */
  const uint8_t *collate_table; /* 256 bytes to store, or 0: build one */
  uint32_t node_size;           /* 512, 1024 or 2048 */
} CreateIndexPack;

/* Key flags of CreateIndexPack and StatIndexPack. */
#define TX_KEY_SORT_MASK 0xFFu
#define TX_KEY_LENGTH_SHIFT 8
#define TX_KEY_DUPLICATES 0x10000u
#define TX_KEY_CHARSET_ANSI 0x20000u

/* OPEN_INDEX_XB (31) */
typedef struct OpenIndexPack {
  int32_t func;
  int32_t status;
  int32_t handle;      /* out: the index handle */
  const char *name;
  uint32_t mode;       /* open mode (TX_MODE_*) */
  int32_t data_handle; /* data file the keys are built from, or -1 */
} OpenIndexPack;

/* STAT_INDEX_XB (33): handle in, the rest out. The addresses stay valid
 * until the index is closed. */
typedef struct StatIndexPack {
  int32_t func;
  int32_t status;
  int32_t handle;
  uint32_t kind_flags;            /* bit 0 clear for an index */
  uint32_t state_flags;           /* bit 0 header changed, 1 locked, 2 shared, 11 no-merge */
  uint32_t progress;              /* reindex percent in the low byte */
  uint32_t reserved;
  int32_t data_handle;            /* or -1 */
  uint32_t mode;                  /* as given to OPEN_INDEX_XB */
  const char *file_name;
  uint32_t signature;
  const char *expression;
  uint32_t key_count;
  uint32_t key_length;
  int32_t current_record;
  const uint8_t *current_key;
  void *control_block;
  uint32_t code_page;
  uint32_t country_code;
  const uint8_t *collate_table;
  uint32_t node_size;
  uint32_t key_flags;
  uint32_t lock_count;
} StatIndexPack;

/* COPY_INDEX_HEADER_XB (36) takes a CopyPack: a new, empty index with the
 * definition of an open one. CLOSE_INDEX_XB, READ_INDEX_HEADER_XB,
 * FLUSH_INDEX_HEADER_XB and ZAP_INDEX_XB take a HandlePack; BUILD_KEY_XB an
 * AccessPack. */

/* Checks the structure of an open index: key order, key count, child links,
 * depth and free list. Not a function code: a plain function beside the
 * CallGate that takes the engine mutex as the codes do and changes nothing.
 * Returns 0 when sound; 8522 (TX_NOT_INDEX_FILE) when damaged, with what is
 * wrong in `report` (NUL-terminated, cut to report_size; may be 0 when
 * report_size is 0); 8524 for an index not closed cleanly and 8525 for one
 * older than its table's last pack (said in `report` too; both need
 * REINDEX_XB); 8306 / 8308 for a bad handle, 8533 when no compare
 * routine orders the keys, a read status, 8302 before INIT_XB, 640 when
 * the engine is busy. */
int32_t TarvexCheckIndex(int32_t index_handle, char *report, size_t report_size);

/* ------------------------------------------------------------------------ */
/* Packs: locks                                                              */
/* ------------------------------------------------------------------------ */

/* (lock packs) */

/* Lock codes 80 to 89. LOCK_XB, UNLOCK_XB and RELOCK_XB take a list linked
 * through next (NULL ends it) and return +k when the index file of pack k
 * failed, -k when its data file failed, with the status in pack k. */
typedef struct LockPack {
  int32_t func;
  int32_t status;
  int32_t handle;          /* index (80 to 83, 87, 88) or data file (84, 85, 89) */
  uint32_t index_mode;     /* bit 0: TX_LOCK_PACK_SHARED, clear for exclusive */
  uint32_t data_mode;      /* bit 0: TX_LOCK_PACK_SHARED, clear for exclusive */
  uint32_t first_record;   /* first record of a range, 1-based; 0 = the whole data file */
  uint32_t record_count;   /* records in the range */
  struct LockPack *next;   /* 80, 81, 87 only */
} LockPack;

/* Bit 0 of LockPack.index_mode / data_mode: a shared lock. */
#define TX_LOCK_PACK_SHARED 1u

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_TARVEX_H */
