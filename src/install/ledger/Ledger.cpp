/*
 * Keeps a SQLite database of what each installed package put on disk, with package rows owning
 * file, folder and staged-archive rows through cascading foreign keys. open() has to succeed
 * first: it sets up the connection and makes the tables, and the other methods then share that one
 * connection. Writes made of several statements run in a transaction, and failures go back to the
 * caller as a Status or Result. Queries return whole vectors, so callers never hold a statement.
 * reconcile() compares the stored versions with those its caller supplies and drops the packages
 * that disagree.
 */
#include "install/ledger/Ledger.h"

#include <ctime>
#include <map>
#include <utility>

namespace pelorin::install {

namespace {

// The layout's version, in PRAGMA user_version; a later layout migrates from it.
constexpr std::int64_t kLayout = 1;

// SQLite integers are signed 64-bit, so unsigned sizes and offsets are stored by their bit
// pattern. The casts in files() and staged() undo it: 2^64 - 1 is stored as -1 and read back as
// 2^64 - 1. Sorting or comparing such a column in SQL would put values from 2^63 up below zero.
std::int64_t Signed(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

// Every row the statement gives, each made into a T by `read`.
template <class T, class Read>
base::Result<std::vector<T>> AllRows(base::SqliteStatement& s, Read read) {
    // Parameters must be bound before the call. `read` runs while the statement stands on the row
    // and has to take all it needs then, since the next step moves on. No rows gives an empty
    // vector; a step that fails partway discards the rows gathered so far.
    std::vector<T> out;
    for (;;) {
        base::Result<bool> row = s.step();
        if (!row.ok())
            return row.failure();
        if (!row.value())
            return out;
        out.push_back(read(s));
    }
}

} // namespace

// SQLite keeps the foreign_keys setting per connection, not in the file, so it is set at every
// open. Without it, deleting a package could leave its files, folders and staged rows behind.
base::Status Ledger::open(const std::string& path, base::SqliteDatabase::Open how) {
    if (base::Status opened = db_.open(path, how); !opened.ok())
        return opened;
    // A file that is no database (or a damaged one) shows here, at its
    // first read, and the ledger stays closed.
    base::Status ready = db_.exec("PRAGMA foreign_keys = ON");
    // Each step runs only while `ready` is still ok, so the first failure is the one the caller
    // gets.
    if (ready.ok())
        ready = db_.exec("PRAGMA journal_mode = WAL");
    // A committed package must outlive a power cut: its version is recorded
    // in installer.ini right after.
    if (ready.ok())
        ready = db_.exec("PRAGMA synchronous = FULL");
    if (ready.ok())
        ready = createTables();
    // Closing here makes isOpen() tell later callers that there is no usable ledger, even though
    // the file itself could be opened.
    if (!ready.ok())
        db_.close();
    return ready;
}

void Ledger::close() {
    db_.close();
}

base::Status Ledger::createTables() {
    base::Result<base::SqliteStatement> layout = db_.prepare("PRAGMA user_version");
    if (!layout.ok())
        return layout.status();
    base::Result<bool> row = layout.value().step();
    if (!row.ok())
        return row.status();
    // A new database has user_version 0 and goes on to the table creation below. 1 returns at once
    // with nothing written, and 2 is refused, so a layout unknown to this code is left untouched.
    const std::int64_t version = row.value() ? layout.value().integer(0) : 0;
    if (version == kLayout)
        return {};
    if (version > kLayout)
        return base::Status::Fail(base::ErrorCode::Format,
                                  "the ledger was written by a newer manager");
    base::SqliteTransaction transaction(db_);
    if (base::Status begun = transaction.begin(); !begun.ok())
        return begun;
    // The key of files is (root, path) alone, so a path has one owner across all packages; folders
    // and staged include package_id, so two packages may name the same folder. The version number
    // is set in the same transaction as the tables and so can't appear without them. It must equal
    // kLayout: a lower number would run this script again at the next open, a higher one would
    // make the ledger be refused.
    base::Status made = db_.exec(R"(
        CREATE TABLE IF NOT EXISTS packages(
            id INTEGER PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            version INTEGER NOT NULL,
            product TEXT NOT NULL,
            target TEXT NOT NULL,
            sounds_only INTEGER NOT NULL,
            recorded_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS files(
            package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
            root TEXT NOT NULL,
            path TEXT NOT NULL,
            entry TEXT NOT NULL,
            entry_index INTEGER NOT NULL,
            entry_offset INTEGER NOT NULL,
            compressed_size INTEGER NOT NULL,
            derived TEXT NOT NULL,
            size INTEGER NOT NULL,
            mode INTEGER NOT NULL,
            sha256 TEXT NOT NULL,
            PRIMARY KEY(root, path));
        CREATE INDEX IF NOT EXISTS files_of_package ON files(package_id);
        CREATE TABLE IF NOT EXISTS folders(
            package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
            root TEXT NOT NULL,
            path TEXT NOT NULL,
            PRIMARY KEY(package_id, root, path));
        CREATE TABLE IF NOT EXISTS staged(
            package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
            archive TEXT NOT NULL,
            root TEXT NOT NULL,
            path TEXT NOT NULL,
            size INTEGER NOT NULL,
            sha256 TEXT NOT NULL,
            placed_into TEXT,
            PRIMARY KEY(package_id, archive));
        PRAGMA user_version = 1;
    )");
    if (!made.ok())
        return made;
    return transaction.commit();
}

// Leaving before commit() keeps both the new rows and the deletion of the old ones out of the
// ledger. A stop at Committed leaves a package that the ledger has and installer.ini doesn't,
// which is the case reconcile() clears up.
base::Status Ledger::record(const PackageFiles& files, const Checkpoint& checkpoint) {
    base::SqliteTransaction transaction(db_);
    if (base::Status begun = transaction.begin(); !begun.ok())
        return begun;
    if (checkpoint)
        checkpoint(Step::Begun);
    if (base::Status written = writeRows(files); !written.ok())
        return written;
    if (checkpoint)
        checkpoint(Step::RowsWritten);
    if (base::Status committed = transaction.commit(); !committed.ok())
        return committed;
    if (checkpoint)
        checkpoint(Step::Committed);
    return {};
}

// Must run inside the caller's transaction, because the old record is deleted before the new one
// is complete. The order matters: look up the kept files, delete the old package, insert the new
// one, then insert its children, which need its id.
base::Status Ledger::writeRows(const PackageFiles& files) {
    // A derived file left alone keeps what an earlier record said of it;
    // looked up before that record goes.
    std::map<std::pair<std::string, std::string>, LedgerFile> carried;
    {
        base::Result<base::SqliteStatement> find =
            db_.prepare("SELECT size, mode, sha256 FROM files WHERE root = ?1 AND path = ?2");
        if (!find.ok())
            return find.status();
        for (const LedgerFile& f : files.files) {
            if (!f.kept)
                continue;
            base::SqliteStatement& s = find.value();
            s.bind(1, f.root).bind(2, f.path);
            base::Result<bool> row = s.step();
            if (!row.ok())
                return row.status();
            if (row.value()) {
                // Entry, offsets and `derived` come from the new record; only size, mode and
                // digest come from the old row. The lookup doesn't ask for a package, so that row
                // may have belonged to another one, and the file then moves to this package.
                LedgerFile was = f;
                was.size = static_cast<std::uint64_t>(s.integer(0));
                was.mode = static_cast<unsigned>(s.integer(1));
                was.sha256 = s.text(2);
                carried.emplace(std::make_pair(f.root, f.path), std::move(was));
            }
            // SQLite accepts new bindings only on a statement that has been reset, so the next
            // kept file depends on this.
            s.reset();
        }
    }

    base::Result<base::SqliteStatement> drop = db_.prepare("DELETE FROM packages WHERE name = ?1");
    if (!drop.ok())
        return drop.status();
    // The cascade clears the old files, folders and staged rows along with the package. It also
    // frees the name, which is UNIQUE, for the insert below. A package without an earlier record
    // matches nothing, and the delete still succeeds.
    if (base::Status dropped = drop.value().bind(1, files.package).run(); !dropped.ok())
        return dropped;

    base::Result<base::SqliteStatement> package = db_.prepare(
        "INSERT INTO packages(name, version, product, target, sounds_only, recorded_at) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!package.ok())
        return package.status();
    package.value()
        .bind(1, files.package)
        .bind(2, std::int64_t{files.version})
        .bind(3, files.product)
        .bind(4, files.target)
        .bind(5, std::int64_t{files.soundsOnly ? 1 : 0})
        .bind(6, static_cast<std::int64_t>(std::time(nullptr)));
    if (base::Status inserted = package.value().run(); !inserted.ok())
        return inserted;
    // Read before the inserts below, which change the last rowid. It is the value of packages.id,
    // because an INTEGER PRIMARY KEY is the rowid itself.
    const std::int64_t id = db_.lastInsertRowid();

    // OR REPLACE: a path belongs to the package that wrote it last.
    base::Result<base::SqliteStatement> file = db_.prepare(
        "INSERT OR REPLACE INTO files(package_id, root, path, entry, entry_index, entry_offset, "
        "compressed_size, derived, size, mode, sha256) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!file.ok())
        return file.status();
    for (const LedgerFile& f : files.files) {
        const LedgerFile* row = &f;
        // Take X not kept, Y kept and recorded earlier, Z kept but never recorded: X is stored as
        // given, Y with its old size, mode and digest, and Z gets no row.
        if (f.kept) {
            auto was = carried.find({f.root, f.path});
            if (was == carried.end())
                continue; // there before any record: nothing known of it
            row = &was->second;
        }
        file.value()
            .bind(1, id)
            .bind(2, row->root)
            .bind(3, row->path)
            .bind(4, row->entry)
            .bind(5, row->entryIndex)
            .bind(6, Signed(row->entryOffset))
            .bind(7, Signed(row->compressedSize))
            .bind(8, row->derived)
            .bind(9, Signed(row->size))
            .bind(10, std::int64_t{row->mode})
            .bind(11, row->sha256);
        if (base::Status inserted = file.value().run(); !inserted.ok())
            return inserted;
    }

    // A folder listed twice in one record is stored once. Ignoring the second is enough, since the
    // row holds nothing beyond its key.
    base::Result<base::SqliteStatement> folder =
        db_.prepare("INSERT OR IGNORE INTO folders(package_id, root, path) VALUES(?1, ?2, ?3)");
    if (!folder.ok())
        return folder.status();
    for (const LedgerFolder& f : files.folders) {
        folder.value().bind(1, id).bind(2, f.root).bind(3, f.path);
        if (base::Status inserted = folder.value().run(); !inserted.ok())
            return inserted;
    }

    // placed_into is not set here, so it starts as NULL even when an earlier record of the package
    // had a value. setPlacedInto() therefore has to come after record(). An archive listed twice
    // keeps its last row.
    base::Result<base::SqliteStatement> staged =
        db_.prepare("INSERT OR REPLACE INTO staged(package_id, archive, root, path, size, sha256) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!staged.ok())
        return staged.status();
    for (const LedgerStaged& s : files.staged) {
        staged.value()
            .bind(1, id)
            .bind(2, s.archive)
            .bind(3, s.root)
            .bind(4, s.path)
            .bind(5, Signed(s.size))
            .bind(6, s.sha256);
        if (base::Status inserted = staged.value().run(); !inserted.ok())
            return inserted;
    }
    return {};
}

base::Status Ledger::setPlacedInto(const std::string& package, const std::string& archive,
                                   const std::string& placedInto) {
    // For an unknown package the inner SELECT gives NULL, which equals no package_id, so no row
    // changes and the call still succeeds.
    base::Result<base::SqliteStatement> update =
        db_.prepare("UPDATE staged SET placed_into = ?3 WHERE archive = ?2 AND "
                    "package_id = (SELECT id FROM packages WHERE name = ?1)");
    if (!update.ok())
        return update.status();
    return update.value().bind(1, package).bind(2, archive).bind(3, placedInto).run();
}

base::Status Ledger::forgetTree(const std::string& root, const std::string& path) {
    // Files and folders are dropped in one transaction, so neither list can lose the tree alone.
    // The packages and staged rows stay. With path "A.vst3", six characters long, the first seven
    // of each stored path are compared with "A.vst3/": "A.vst3/Contents/x" goes, while "A.vst3x/y"
    // stays.
    base::SqliteTransaction transaction(db_);
    if (base::Status begun = transaction.begin(); !begun.ok())
        return begun;
    // The path itself, or one that starts with it and a "/": no LIKE, whose
    // wildcards a file name may hold. Two literals, not one text with the
    // table's name put in: only a literal becomes a statement.
    for (const base::Sql drop :
         {base::Sql("DELETE FROM files WHERE root = ?1 AND "
                    "(path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')"),
          base::Sql("DELETE FROM folders WHERE root = ?1 AND "
                    "(path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')")}) {
        base::Result<base::SqliteStatement> statement = db_.prepare(drop);
        if (!statement.ok())
            return statement.status();
        if (base::Status dropped = statement.value().bind(1, root).bind(2, path).run();
            !dropped.ok())
            return dropped;
    }
    return transaction.commit();
}

// A single statement is a transaction of its own in SQLite, cascade included, so none is opened
// here. Removing a package that isn't recorded succeeds.
base::Status Ledger::remove(const std::string& package) {
    base::Result<base::SqliteStatement> drop = db_.prepare("DELETE FROM packages WHERE name = ?1");
    if (!drop.ok())
        return drop.status();
    return drop.value().bind(1, package).run();
}

base::Result<std::vector<std::string>>
Ledger::reconcile(const std::function<int(const std::string&)>& recordedVersion) {
    // The whole list is read before the first delete, so no query is walking the table while its
    // rows go.
    base::Result<std::vector<LedgerPackage>> all = packages();
    if (!all.ok())
        return all.failure();
    std::vector<std::string> rolledBack;
    base::SqliteTransaction transaction(db_);
    if (base::Status begun = transaction.begin(); !begun.ok())
        return begun.failure();
    base::Result<base::SqliteStatement> drop = db_.prepare("DELETE FROM packages WHERE id = ?1");
    if (!drop.ok())
        return drop.failure();
    for (const LedgerPackage& p : all.value()) {
        // Only an equal version keeps the package. With 12 in the ledger, an answer of 12 keeps
        // it, while 11, 13 or -1 drops it with all its rows. The callback runs inside the open
        // transaction.
        if (recordedVersion(p.name) == p.version)
            continue;
        if (base::Status dropped = drop.value().bind(1, p.id).run(); !dropped.ok())
            return dropped.failure();
        rolledBack.push_back(p.name);
    }
    // The names are returned only once the deletes are committed; on a failure the caller gets no
    // list.
    if (base::Status committed = transaction.commit(); !committed.ok())
        return committed.failure();
    return rolledBack;
}

base::Result<std::vector<LedgerPackage>> Ledger::packages() {
    base::Result<base::SqliteStatement> query = db_.prepare(
        "SELECT id, name, version, product, target FROM packages ORDER BY product, name");
    if (!query.ok())
        return query.failure();
    // Result columns count from 0, whereas bound parameters count from 1. The numbers follow the
    // order of the SELECT, so both have to change together.
    return AllRows<LedgerPackage>(query.value(), [](const base::SqliteStatement& s) {
        return LedgerPackage{s.integer(0), s.text(1), static_cast<int>(s.integer(2)), s.text(3),
                             s.text(4)};
    });
}

base::Result<std::vector<LedgerFile>> Ledger::files(std::int64_t packageId) {
    // Rows sharing an entry_index come out next to each other, and root and path settle the
    // remaining ties, so the order is the same on every read.
    base::Result<base::SqliteStatement> query = db_.prepare(
        "SELECT root, path, entry, entry_index, entry_offset, compressed_size, derived, size, "
        "mode, sha256 FROM files WHERE package_id = ?1 ORDER BY entry_index, derived, root, path");
    if (!query.ok())
        return query.failure();
    return AllRows<LedgerFile>(query.value().bind(1, packageId),
                               [](const base::SqliteStatement& s) {
                                   LedgerFile f;
                                   f.root = s.text(0);
                                   f.path = s.text(1);
                                   f.entry = s.text(2);
                                   f.entryIndex = s.integer(3);
                                   f.entryOffset = static_cast<std::uint64_t>(s.integer(4));
                                   f.compressedSize = static_cast<std::uint64_t>(s.integer(5));
                                   f.derived = s.text(6);
                                   f.size = static_cast<std::uint64_t>(s.integer(7));
                                   f.mode = static_cast<unsigned>(s.integer(8));
                                   f.sha256 = s.text(9);
                                   return f;
                               });
}

base::Result<std::vector<LedgerFolder>> Ledger::folders(std::int64_t packageId) {
    base::Result<base::SqliteStatement> query =
        db_.prepare("SELECT root, path FROM folders WHERE package_id = ?1 ORDER BY root, path");
    if (!query.ok())
        return query.failure();
    return AllRows<LedgerFolder>(query.value().bind(1, packageId),
                                 [](const base::SqliteStatement& s) {
                                     return LedgerFolder{s.text(0), s.text(1)};
                                 });
}

base::Result<std::vector<LedgerStaged>> Ledger::staged(std::int64_t packageId) {
    // IFNULL turns an archive whose bundles were not placed yet into an empty string, which
    // readers split into no bundles at all.
    base::Result<base::SqliteStatement> query =
        db_.prepare("SELECT archive, root, path, size, sha256, IFNULL(placed_into, '') FROM staged "
                    "WHERE package_id = ?1 "
                    "ORDER BY archive");
    if (!query.ok())
        return query.failure();
    return AllRows<LedgerStaged>(
        query.value().bind(1, packageId), [](const base::SqliteStatement& s) {
            return LedgerStaged{s.text(0), s.text(1),
                                s.text(2), static_cast<std::uint64_t>(s.integer(3)),
                                s.text(4), s.text(5)};
        });
}

} // namespace pelorin::install
