#pragma once
// The files of a table under repair and of its working copy.
//
// A repair never writes the table's own files. It copies them beside the
// originals under the table's name with "~R" added (Dict~R.DAT, Dict~R.IDX,
// Dict~R.BLB, Dict~R.LOG), repairs and checks the copy as a table of its
// own, and swaps it in:
//
//   1. the copies are synced to disk;
//   2. the marker Dict~R.SWP is made and the directory synced: from here the
//      copies are the table;
//   3. each copy is renamed over its original (a journal the original had
//      is deleted: the copy replayed it), the directory synced;
//   4. the marker is removed.
//
// A kill before 2 leaves the originals and stray copies; one after it a
// marker and some copies not yet renamed. FinishInterruptedRepair, run
// before a table is opened, removes stray copies without a marker and
// completes the renames with one, so every open sees either the old table or
// the repaired one, never a mixture.

#include <string>

namespace tabula {

class TRepairFiles {
public:
    // The .DAT file's path as the engine names it (any letter case).
    explicit TRepairFiles(const std::string &dataFilePath);

    // The copy as a table name the directory opens by path.
    std::string CopyTableName() const { return CopyPath(".DAT"); }
    std::string CopyPath(const char *extension) const;
    // The existing original with this extension (found without regard to
    // letter case), or the name it is given when it does not exist.
    std::string OriginalPath(const char *extension) const;

    // Removes what an earlier run left, then copies every file the table
    // has. 11047 (or the errno's engine code) when a copy fails.
    void MakeCopies() const;
    void SyncCopies() const;
    void DropCopies() const;
    // Steps 2 to 4 above. The caller holds the table exclusively.
    void ReplaceOriginals() const;
    // Step 3 and 4 when the marker is there; else the stray copies removed.
    // The caller holds the table exclusively.
    void FinishOrRollBack() const;
    // Whether anything of a repair is left beside the table.
    bool Leftovers() const;

private:
    std::string stem_; // directory and base name, without extension
};

// See above: a no-op for a table with neither marker nor copies, and for
// one that someone has open (whoever opened it finished the repair then).
void FinishInterruptedRepair(const std::string &dataFilePath);

} // namespace tabula
