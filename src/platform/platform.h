// The only door to the operating system. Everything above src/platform sees these
// interfaces and nothing else; a backend (posix/, win32/, scripted/) fills them.
//
// Names are given as the program spells them on Windows: a backslash separates folders,
// a name may carry a drive letter (C:\ZIP), letter case does not matter. Failures carry
// the Windows error number, whatever the system underneath.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

/// Windows error numbers, the one numbering used above this layer.
enum WinError : int {
  kNoError = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kWriteFault = 29,
  kReadFault = 30,
  kGenFailure = 31,  ///< a device is not functioning
  kSharingViolation = 32,
  kHandleDiskFull = 39,
  kFileExists = 80,
  kInvalidParameter = 87,
  kDiskFull = 112,
  kInvalidName = 123,
  kFilenameTooLong = 206,
  kAlreadyExists = 183,
  kStoppedOnSymlink = 681,  ///< the name is a symbolic link (a reparse point), not followed
};

/// A failed system call; code 0 means success.
struct OsError {
  int code = kNoError;
  explicit operator bool() const { return code != kNoError; }
};

/// Local calendar date and time.
struct DateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// ---------------------------------------------------------------------------------------
// Files

/// An open file. Move-only by ownership (held in a unique_ptr); closing is the destructor.
class File {
 public:
  virtual ~File() = default;
  /// Reads up to n bytes at the current position; got = 0 at end of file.
  virtual OsError read(void* buffer, std::size_t n, std::size_t& got) = 0;
  /// Writes all n bytes at the current position, or fails (112 when the disk is full).
  virtual OsError write(const void* data, std::size_t n) = 0;
  /// Moves the current position to an absolute offset.
  virtual OsError seek(std::uint64_t offset) = 0;
  /// Cuts the file at the current position.
  virtual OsError truncate() = 0;
  virtual OsError length(std::uint64_t& out) = 0;
  /// Pushes written data to the device.
  virtual OsError flush() = 0;
};

enum class OpenMode {
  Read,             ///< read only, existing file, full sharing, no lock taken
  /// As Read, for a file taken into a backup: only a regular file of that very name
  /// opens. A symbolic link (on Windows a reparse point) is not followed but refused
  /// with kStoppedOnSymlink, so nothing outside the data directory comes in through one.
  ReadRegular,
  /// As Read, and what is read comes from the device, not from what the system still
  /// holds of the file in its cache: a read-back that proves what is on the disk. Linux
  /// drops the file's cached pages at the open (posix_fadvise DONTNEED; pages not yet
  /// written out cannot be dropped, so flush the file first); Windows reads without the
  /// cache (FILE_FLAG_NO_BUFFERING, through an aligned buffer of the backend's own).
  ReadFromDevice,
  Exclusive,        ///< read-write, existing file, nobody else may open it meanwhile
  Shared,           ///< read-write, existing file, shared with other Shared opens only
  CreateExclusive,  ///< read-write, created or emptied, nobody else may open it meanwhile
  /// As Exclusive, and a missing file is created; an existing one is never emptied, so
  /// lines another program has just added to a log stay.
  ExclusiveOrCreate,
  /// Read-write, a file made new: whatever stands under the name (a file, a link) is
  /// removed first and never written through, and the file is created exclusively, so
  /// nothing planted in between is opened either.
  CreateNew,
  /// As CreateNew, and readable by the owner only (0600 on Linux): a file holding a secret.
  CreateNewPrivate,
};

struct Opened {
  std::unique_ptr<File> file;  ///< null on failure
  OsError error;
};

struct FileInfo {
  std::uint64_t size = 0;
  DateTime modified;  ///< local time
};

/// What stands under a name, the name itself: a symbolic link (Windows: a reparse point)
/// is not followed.
enum class EntryKind {
  Missing,  ///< nothing, or nothing the program may look at
  File,     ///< a regular file
  Folder,
  Link,     ///< a symbolic link (Windows: a reparse point, a junction among them)
  Pipe,     ///< a FIFO
  Device,   ///< a character or block device
  Other,    ///< a socket or anything else
};

/// Where a copy failed: the source could not be opened, the target not created, or a
/// write (or read) went wrong in between.
enum class CopyStage { Done, OpenSource, CreateTarget, Write };
struct CopyResult {
  CopyStage stage = CopyStage::Done;
  OsError error;
};

class Files {
 public:
  virtual ~Files() = default;
  /// True when at least one entry that is not a folder matches the name; "*" and "?"
  /// allowed. An empty name, one ending in a backslash, or one of 255 characters or
  /// more is false.
  virtual bool exists_file(std::string_view name) = 0;
  /// Names (without folder) of the regular files matching a pattern such as
  /// "24\11\*.DBF", letter case ignored, in the order the file system gives them.
  /// Hidden and system files are left out; a missing folder gives an empty list.
  virtual std::vector<std::string> list(std::string_view pattern) = 0;
  /// As list, and names of every other kind too (folders, links that lead nowhere or to a
  /// device, FIFOs): everything a pattern matches, for a caller that says what it leaves
  /// out. Hidden and system entries stay out as in list.
  virtual std::vector<std::string> list_any(std::string_view pattern) { return list(pattern); }
  virtual OsError remove(std::string_view name) = 0;
  /// Copies a file's bytes, creating or overwriting the target, and flushes the target to
  /// the device before closing it. The target is held exclusively while it is written.
  virtual CopyResult copy(std::string_view from, std::string_view to) = 0;
  /// Gives a file a new name in the same folder, replacing a file that has that name,
  /// and makes the change durable before answering: rename, then sync_folder. Either the
  /// old file or the new one stands under the name at every moment.
  virtual OsError replace(std::string_view from, std::string_view to) {
    if (const OsError e = rename(from, to)) return e;
    return sync_folder(to);
  }
  /// The new name alone, as replace gives it (Windows: MoveFileExW with replace and
  /// write-through; Linux: rename).
  virtual OsError rename(std::string_view from, std::string_view to) = 0;
  /// Makes the folder entry of `name` reach the device (Linux: fsync of the folder;
  /// Windows: nothing, a write-through rename has done it).
  virtual OsError sync_folder(std::string_view name) = 0;
  /// True when both names lead to one and the same existing file, however they are spelt
  /// (letter case, another path, a link). False when either does not exist.
  virtual bool same_file(std::string_view a, std::string_view b) = 0;
  /// What the name itself is; a link is not followed. Missing from a backend that cannot
  /// tell.
  virtual EntryKind kind(std::string_view /*name*/) { return EntryKind::Missing; }
  /// True when the name itself is a regular file: not a folder, a device, or a symbolic
  /// link (Windows: a reparse point), which is not followed. False when it does not
  /// exist, and from a backend that cannot tell.
  virtual bool regular_file(std::string_view name) { return kind(name) == EntryKind::File; }
  /// Creates one folder level.
  virtual OsError make_dir(std::string_view name) = 0;
  virtual Opened open(std::string_view name, OpenMode mode) = 0;
  virtual OsError info(std::string_view name, FileInfo& out) = 0;
  /// The bytes the current user may still write on the disk that holds `folder` (Linux:
  /// statvfs; Windows: GetDiskFreeSpaceExW). Files that hold no disk answer an error.
  virtual OsError free_space(std::string_view folder, std::uint64_t& out) {
    (void)folder;
    out = 0;
    return OsError{kInvalidParameter};
  }
};

/// Writes one line (UTF-8) to standard error at once, outside the screen: for the few
/// things the operator must hear of that have no place on it (the run log cannot be
/// written).
void standard_error_line(std::string_view text);

// ---------------------------------------------------------------------------------------
// Clock

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;
  /// Milliseconds of a clock that only goes forward (not the calendar), for spacing
  /// screen updates.
  virtual long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  /// Lets `ms` milliseconds pass doing nothing (a wait between two tries of a delivery
  /// where no key can end it).
  virtual void sleep_ms(long long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// ---------------------------------------------------------------------------------------
// Console

constexpr int kRows = 25;
constexpr int kCols = 80;

/// One character cell: a code page 852 byte and a colour attribute (background * 16 +
/// foreground).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

/// What the screen shows: the grid, and the cursor.
struct ScreenImage {
  std::array<Cell, kRows * kCols> cells{};
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = true;
  bool cursor_large = false;  ///< block rather than the normal underline shape
  Cell& at(int row, int col) { return cells[static_cast<std::size_t>(row * kCols + col)]; }
  const Cell& at(int row, int col) const {
    return cells[static_cast<std::size_t>(row * kCols + col)];
  }
};

/// Key codes. Characters arrive as their code page 852 byte (32-255); control keys as
/// their ASCII control code; the rest as codes above 255.
namespace key {
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kCtrlU = 21;
constexpr int kCtrlW = 23;
constexpr int kEsc = 27;
constexpr int kUp = 0x100;
constexpr int kDown = 0x101;
constexpr int kLeft = 0x102;
constexpr int kRight = 0x103;
constexpr int kHome = 0x104;
constexpr int kEnd = 0x105;
constexpr int kPageUp = 0x106;
constexpr int kPageDown = 0x107;
constexpr int kInsert = 0x108;
constexpr int kDelete = 0x109;
constexpr int kShiftTab = 0x10A;
constexpr int kCtrlHome = 0x10B;
constexpr int kCtrlEnd = 0x10C;
constexpr int kCtrlLeft = 0x10D;
constexpr int kCtrlRight = 0x10E;
}  // namespace key

class Console {
 public:
  virtual ~Console() = default;
  /// True when keys can arrive (a terminal, a console, a key script). Without it the
  /// program runs as a scheduled task: timed waits end at once and an untimed wait
  /// answers "no key".
  virtual bool interactive() const = 0;
  /// Makes the visible screen equal to the image.
  virtual void present(const ScreenImage& image) = 0;
  /// A line of text the program wrote (code page 852). A backend without a screen prints
  /// it on standard output; the others ignore it.
  virtual void transcript(std::string_view line) = 0;
  /// Waits for a key, at most limit_ms milliseconds when a limit is given. Answers no key
  /// on a time-out, and at once for an untimed wait that can never get one.
  virtual std::optional<int> wait_key(std::optional<int> limit_ms) = 0;
  /// Hands the console to a child command (the screen as last presented stays) ...
  virtual void suspend() = 0;
  /// ... and takes it back afterwards: the cursor position the child left, if known.
  virtual std::optional<std::pair<int, int>> resume() = 0;
};

// ---------------------------------------------------------------------------------------
// Command interpreter

/// A value as one argument of a cmd.exe command line: unchanged when it holds no blank,
/// tab, line break or character cmd.exe or the program's argument parser treat specially
/// (& | < > ^ " % ( ) !); otherwise in double quotes for the argument parser, with every
/// character of meaning to cmd.exe escaped by a caret. Line breaks, which cannot be passed
/// through cmd.exe, become blanks.
std::string quote_for_cmd(std::string_view value);
/// A value as one word of a /bin/sh command line: unchanged when it holds only letters,
/// digits and @ % + = : , . / _ -; otherwise in single quotes.
std::string quote_for_sh(std::string_view value);

/// How a command ended.
struct CommandResult {
  bool started = false;    ///< false: the interpreter could not be started
  bool timed_out = false;  ///< still running at the time limit: ended with its whole tree
  int exit_status = 0;     ///< the interpreter's exit status, which is the command's
  /// False when the command ended but its exit status could not be learned (something
  /// else collected it): a failure, and exit_status is then -1, never 0.
  bool status_known = true;
  /// The time limit the command ran under, in seconds (0: not told).
  int limit_seconds = 0;
};

/// How a command runs.
struct CommandOptions {
  /// Empty: the command shares the console. Otherwise a file in the data directory that
  /// receives everything the command prints (standard output and error); it is made new
  /// and owner-only (OpenMode::CreateNewPrivate), and the command reads no input.
  std::string output_file;
  /// The time limit of this command in seconds; 0: command_time_limit_seconds(0). The
  /// caller passes the run's limit down (command_time_limit_seconds of the settings
  /// file's); nothing in the program keeps one for every command.
  int limit_seconds = 0;
};

/// The time limit of an outside command, in seconds: $ZIPKOPIA_COMMAND_SECONDS when it
/// holds a positive whole number, else `configured` (the settings file's) when above 0,
/// else 1800.
int command_time_limit_seconds(int configured);
/// $ZIPKOPIA_COMMAND_SECONDS when it holds a positive whole number (a week at most), else 0.
int command_seconds_from_environment();
/// The time limit a command runs under: its own when it has one, else
/// command_time_limit_seconds(0).
int command_limit_seconds(const CommandOptions& options);
/// $ZIPKOPIA_COMMAND_RULE as set, "" when unset: a test hook that gives the size rule of
/// the delivery commands' time limit other numbers (read by delivery/tries.h).
std::string command_rule_from_environment();

class Shell {
 public:
  virtual ~Shell() = default;
  /// Runs COMSPEC /c line (or the system's fallback) in the current directory and waits
  /// for it, at most command_limit_seconds(options): a command still running then is ended
  /// together with every process it started (Linux: its process group; Windows: its job
  /// object).
  virtual CommandResult run(std::string_view command_line,
                            const CommandOptions& options = {}) = 0;
  /// A value (a setting, a file name) written so that the interpreter run() starts hands
  /// it to the program as one argument and runs nothing else because of it. A value
  /// without blanks or characters of meaning to that interpreter comes back unchanged.
  /// The default suits cmd.exe.
  virtual std::string quote_argument(std::string_view value) { return quote_for_cmd(value); }
};

// ---------------------------------------------------------------------------------------
// Threads

/// Most threads worker_threads() answers.
constexpr unsigned kMaxWorkerThreads = 64;

/// How many threads may compress at once: the environment variable ZIPKOPIA_THREADS when
/// it holds a whole number from 1 to kMaxWorkerThreads (1: no threads besides the
/// program's own), otherwise `configured` when it is in that range (the settings file's),
/// otherwise the number of processor cores. Read once at the start of a run and passed
/// down from there.
unsigned worker_threads(unsigned configured = 0);

/// The computer's name (code page 852), as the system knows it; empty when it cannot tell.
std::string computer_name();
/// Minutes by which local time was ahead of UTC at a local time (negative: behind);
/// 0 when the system cannot tell.
int utc_offset_minutes(const DateTime& local);

// ---------------------------------------------------------------------------------------
// Files holding a secret

/// Names a file of the data directory that holds a secret while it stands (the FTP
/// scripts). Should the program be ended from outside while it is guarded (Linux:
/// SIGINT, SIGTERM, SIGHUP, SIGQUIT; Windows: Ctrl+C or Ctrl+Break outside a command, the
/// console window closed, logoff, shutdown), the command then running is ended and the
/// file deleted before the program goes.
void guard_secret_file(std::string_view name);
/// The file is no longer guarded (the caller deletes it itself).
void unguard_secret_file(std::string_view name);

/// The system's folder for temporary files, ending with its separator (Linux: $TMPDIR
/// when set, else /tmp; Windows: GetTempPathW), or "" when there is none.
std::string temp_folder();

/// The full name of an outside program: the one beside this program's own file first,
/// else the first along PATH (Windows: NAME.exe; Linux: NAME, executable). "" when
/// neither has it.
std::string find_program(std::string_view name);

// ---------------------------------------------------------------------------------------
// One run per data directory

/// The lock a run holds on a file of the data directory for its whole life; letting go
/// of it is the destructor. It is the system's own lock (Linux: an open-file-description
/// write lock on the file, opened without following a link; Windows: the file open with
/// share mode 0), so the system lets go of it when the process ends however it ends, and
/// a killed run leaves no stale lock. The file itself stays.
class RunLock {
 public:
  virtual ~RunLock() = default;
};

struct TakenLock {
  std::unique_ptr<RunLock> lock;  ///< null when not taken
  OsError error;                  ///< kSharingViolation: another run holds it
};

/// Takes the run lock on a file (made when missing), without waiting.
TakenLock take_run_lock(std::string_view name);

// ---------------------------------------------------------------------------------------
// The system's log

/// How an event is shown among the system's events.
enum class EventKind { Information, Warning, Error };

/// One event of the program (UTF-8 text; lines end in CR LF).
struct SystemEvent {
  unsigned id = 0;  ///< the event ID; the program's message table holds each one
  EventKind kind = EventKind::Information;
  std::string text;
};

/// Where the program's source of events stands.
enum class EventSource {
  Known,          ///< registered for this program's file already, or nothing to register
  RegisteredNow,  ///< registered by this call
  NotRegistered,  ///< could not be registered (the error says why: 5, no administrator)
};

/// The longest event text each system takes whole, in characters: Windows' limit of one
/// string of an event (31,839 UTF-16 units), syslog's usual message size (8 KB).
constexpr std::size_t kWindowsEventChars = 31839;
constexpr std::size_t kSyslogEventBytes = 8192;

/// The text cut to at most `limit` units (`units` counts what one character of UTF-8 text
/// costs the system: 1 a byte for syslog, 1 or 2 a character for UTF-16), at a line end when
/// one is in reach, and the line "... (cut here, the rest is in ZIPKOPIA.LOG)" added within
/// the limit; unchanged when it fits.
std::string cut_event_text(std::string_view text, std::size_t limit, bool utf16);

/// The system's log: the Windows Application log under the source `zipkopia`, the
/// system log through syslog(3) with the ident `zipkopia` on Linux.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  /// Makes the program the registered source of its events when it is not yet (Windows:
  /// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\zipkopia, with this
  /// program's file as EventMessageFile; needs administrator rights). Linux: Known.
  virtual EventSource register_source(OsError& error) = 0;
  /// Writes one event, its text cut at what the system takes (cut_event_text). An error when
  /// the system refused it; syslog(3) cannot tell and always answers success.
  virtual OsError write(const SystemEvent& event) = 0;
};

/// This build's system log.
SystemLog& native_system_log();

/// The set a run works with.
struct System {
  Files& files;
  Clock& clock;
  Console& console;
  Shell& shell;
  /// Where the run's one event goes; none: nowhere (the real program's native_system()
  /// gives native_system_log(), so that no test nor tool writes to the system's log
  /// unless it asks to).
  SystemLog* system_log = nullptr;
};

/// The backend of this build (posix or win32), for the real program. Lives until exit.
System native_system();
/// The files of this build's backend alone (real files), for tests that script the rest.
Files& native_files();

}  // namespace platform
