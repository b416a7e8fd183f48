// The AI data file: the Zobrist keys and every table entry, little-endian,
// no alignment. A 1062-byte header (magic, version, 130 keys, entry count)
// and one record of 25 + 8n bytes per entry (key, value, flag, depth, n, moves).
#pragma once

#include <cstdint>
#include <string>

namespace flipwise {

// "FLIPW" and a zero byte; readers compare the first five only.
inline constexpr unsigned char FILE_MAGIC[6] = {'F', 'L', 'I', 'P', 'W', 0};
// Three 32-bit integers 0, 1, 0.
inline constexpr unsigned char FILE_VERSION[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

inline constexpr std::size_t HEADER_BYTES = 1062;
inline constexpr std::uint32_t MAX_RECORD_MOVES = 64;

// Why a load stopped. The keys and table are left as the stop point says:
// nothing changed before the keys; keys read so far after that; records
// before `record` stored after the entry count.
struct LoadProblem {
    enum Kind {
        NONE,
        CANNOT_OPEN,     // os_errno says why
        READ_ERROR,      // os_errno says why
        BAD_MAGIC,
        OTHER_VERSION,
        SHORT_HEADER,    // the file ends inside the header
        SHORT_RECORD,    // the file ends inside record `record`
        TOO_MANY_MOVES,  // record `record` declares `moves` > 64 moves
        OTHER_KEYS,      // a merge: the file's Zobrist keys are not the table's
    };
    Kind kind = NONE;
    int os_errno = 0;
    std::uint32_t record = 0;
    std::uint32_t moves = 0;
    // After a load that succeeded: how many bytes the file holds past its
    // last declared record. They are not read; a damaged entry count (too
    // small) is what usually leaves them.
    std::uint64_t trailing = 0;

    std::string describe() const;
};

// How a load into an empty table may read: AUTO uses a second thread for a
// large file when a second processor is there; the others are for tests.
// A table that is not empty is always filled on the calling thread.
enum class LoadThreads { AUTO, ONE, TWO };

// Read the file at `path` into the keys and `tt`: true when the header was
// accepted and every declared record stored. Existing entries stay unless the
// file holds their key. Memory exhaustion throws std::bad_alloc.
bool load_bin(const std::string& path, LoadProblem* why = nullptr,
              LoadThreads threads = LoadThreads::AUTO);

// Add the entries of the file at `path` to `tt` under the merge rule
// (TranspositionTable::put_if_deeper: the deeper search wins, ties keep the
// table's), in file order; `taken` counts the entries that went in. The whole
// file is checked first, header, keys and every record, and the table is
// changed only if all is well: a file whose keys differ from the table's
// (OTHER_KEYS) or that would not load leaves the keys and table as they were.
// Memory exhaustion throws std::bad_alloc; the entries merged by then stay.
bool merge_bin(const std::string& path, std::size_t& taken, LoadProblem* why = nullptr);

struct SaveResult {
    // NOT_REGULAR: a device, FIFO or socket is at the path (through links).
    enum Kind { SAVED, TOO_MANY_ENTRIES, OS_ERROR, NOT_REGULAR };
    Kind kind = SAVED;
    int os_errno = 0;
};

// Whether a save waits for the disk. SYNCED survives a power cut; UNSYNCED
// only a killed process (the system may write the rename before the data),
// for scratch files that are not worth the wait.
enum class Durability { SYNCED, UNSYNCED };

// Write the keys and every entry of `tt` to `path`, replacing it whole or not
// at all: the data goes to a new file beside it, which is synced to the disk
// and closed, renamed over `path`, and then the directory is synced so that
// the rename is on the disk too. Any failure before the rename removes the
// new file and leaves any file already at `path` as it was; a failure to sync
// the directory comes after the rename, so the new file is then in place but
// the rename may not survive a power cut. Entries with more than 64 moves are
// written with their first 64. A successful save also removes what earlier
// saves to the same path, killed half-way, left behind. UNSYNCED skips both
// syncs. Only a regular file is replaced: a directory (EISDIR) or anything
// else at the path is left as it is, and nothing is written.
// Which entries a save writes: all, or those changed since the table's mark
// (TranspositionTable::mark), the part of a table that a merge takes.
enum class Entries { ALL, CHANGED_SINCE_MARK };

SaveResult save_bin(const std::string& path, Durability durability = Durability::SYNCED,
                    Entries entries = Entries::ALL);

}  // namespace flipwise
