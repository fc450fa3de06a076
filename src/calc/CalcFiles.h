#pragma once

// Output files on disk: where a store is made before it replaces the output,
// and whether a stored file is whole. No office calls: the program checks
// its outputs with these too.

#include <QString>

#include <functional>

namespace folder_at {
class TFolder;
}

namespace calc {

// The start of the name of a folder beside path in which a store of path is
// made (a random part follows). The office writes its own temporary files
// beside the file it stores, so they stay in that folder too.
QString StoreFolderPrefix(const QString& path);
// Removes the store folders of path that a store cut off with the program
// left behind: this user's folders only, never a link or what one points
// to. Only while no other store of path can be under way.
void RemoveStoreFolders(const QString& path);

// The start of the name of the private folder that holds the working copies
// of the outputs kept in the office (a folder of its own for each).
inline const QString WorkingFolder = QStringLiteral("mailwright-work-");
// Whether file is such a working copy, and one of output: a book kept in the
// office for that output, by this program or an earlier start of it.
bool InWorkingFolder(const QString& file);
bool WorkingCopyOf(const QString& file, const QString& output);
// Beside a working copy this program has just written, a mark of when: a
// copy newer than its mark was saved in the office after that (by the user,
// into the office's window), and is not the program's to remove.
inline const QString StoredMark = QStringLiteral(".mailwright-stored");
void MarkStored(const QString& workingCopy);

// Why the file is not a whole file of the format its name says (.xls, .xlsx,
// .ods, .pdf; a flat .fods must at least be there), in English for the
// trace; empty when it is whole. A missing or empty file is not whole.
QString IncompleteFile(const QString& file);
// The same for the file name in folder, which must be a file and no link.
QString IncompleteFileAt(const folder_at::TFolder& folder, const QString& name);

// For tests: called with each file a store wrote in its folder, before it
// is checked and put in place of the output, so that a test can cut it
// short there as a full disk may, without a word from the office. Empty:
// nothing is called.
void SetStoredFileHook(std::function<void(const QString& file)> hook);
void StoredFileHook(const QString& file);

// Puts from in place of to by one rename, so to is at every moment either
// what it was or the whole new file. Empty on success, else why not.
QString ReplaceFile(const QString& from, const QString& to);

} // namespace calc
