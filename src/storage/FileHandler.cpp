/*
 * Connects an engine file to a shared file object and routes its reads and writes. Open and
 * CreateFile obtain handle_ and file_ from TFileList, and the data calls that follow need both.
 * While a journal is attached, Read, Write, FileSize and seeks from the end consult it under
 * journalSlot_, with the file object's position still serving as the cursor; the Raw methods go
 * straight to the file object. Negative results and short counts mostly leave as engine errors
 * carrying fileName_.
 */
#include "storage/FileHandler.h"

#include <sys/uio.h>

#include "errors/EngineError.h"
#include "storage/FileList.h"
#include "storage/TableJournal.h"

namespace tabula {

TFileHandler::TFileHandler(std::string fileName, bool inMemory) : inMemory_(inMemory), fileName_(std::move(fileName)) {}

TFileHandler::~TFileHandler() { TFileHandler::Close(); }

void TFileHandler::Raise(uint16_t code) const { RaiseEngineError(code, fileName_); }

// Failures arrive as the negated error code: a result of -11010 is raised as 11010.
void TFileHandler::RaiseIfNegative(int32_t result) const
{
    if (result < 0)
        Raise(uint16_t(-result));
}

bool TFileHandler::Open()
{
    if (open_)
        return forcedReadOnly_;
    if (!FileExists())
        Raise(err::InvalidPath);
    TFileOpenResult r =
        TFileList::Instance().OpenFile(fileName_, inMemory_, exclusive_, temporary_, writeThrough_, sequential_);
    // Raises before any member is set, so a failed open leaves the handler closed.
    RaiseIfNegative(r.Handle);
    handle_ = r.Handle;
    file_ = std::move(r.File);
    forcedReadOnly_ = r.ForcedReadOnly;
    open_ = true;
    return forcedReadOnly_;
}

void TFileHandler::Close()
{
    // A second Close, as after a derived destructor has already called it, finds handle_ at 0 and
    // releases nothing. CloseHandle needs the object, so file_ is dropped after it.
    if (handle_ > 0 && file_)
        TFileList::Instance().CloseHandle(*file_, inMemory_, handle_);
    handle_ = 0;
    file_.reset();
    open_ = false;
}

void TFileHandler::CreateFile()
{
    TFileOpenResult r = TFileList::Instance().CreateFile(fileName_, inMemory_, temporary_, writeThrough_, sequential_);
    RaiseIfNegative(r.Handle);
    handle_ = r.Handle;
    file_ = std::move(r.File);
    forcedReadOnly_ = false;
    open_ = true;
}

void TFileHandler::DeleteFile() { RaiseIfNegative(TFileList::Instance().DeleteFile(fileName_, inMemory_)); }

void TFileHandler::RenameFile(const std::string &newName)
{
    // fileName_ changes only after success, so an error still names the old file.
    RaiseIfNegative(TFileList::Instance().RenameFile(fileName_, inMemory_, newName));
    fileName_ = newName;
}

void TFileHandler::CopyToFile(const std::string &targetName)
{
    if (!open_ || !file_)
        return;
    // A copy is taken from the disk: what is still pending goes there first.
    if (journal_)
        journal_->Commit();
    RaiseIfNegative(TFileList::Instance().CopyOut(*file_, handle_, targetName, inMemory_));
}

void TFileHandler::CopyFromFile(const std::string &sourceName)
{
    if (!open_ || !file_)
        return;
    // CopyIn works on the file object directly, while Read asks the journal. The journal is
    // settled first so that bytes it still holds cannot hide the copied ones.
    if (journal_) {
        journal_->Commit();
        journal_->Checkpoint();
    }
    RaiseIfNegative(TFileList::Instance().CopyIn(*file_, handle_, sourceName, inMemory_));
}

bool TFileHandler::FileExists() const { return FileExists(fileName_, inMemory_); }

bool TFileHandler::FileExists(const std::string &fileName, bool inMemory)
{
    return TFileList::Instance().FileExists(fileName, inMemory);
}

int64_t TFileHandler::Read(void *buffer, int64_t count, bool allowShort)
{
    if (!file_ || count < 0)
        Raise(err::ReadError);
    if (count == 0)
        return 0;
    int64_t n;
    if (journal_) {
        std::lock_guard guard(*file_);
        // The journal reads at an explicit offset, so the position is moved by hand: from 100, a
        // read that gets 40 of 50 bytes leaves it at 140, even if the short count then raises.
        const int64_t position = file_->Seek(handle_, 0, soFromCurrent);
        n = journal_->Read(TTableJournal::TSlot(journalSlot_), position, buffer, count);
        file_->Seek(handle_, position + n, soFromBeginning);
    } else {
        n = file_->Read(handle_, buffer, count);
    }
    if (n < 0 || (n < count && !allowShort))
        Raise(err::ReadError);
    return n;
}

int64_t TFileHandler::ReadAt(int64_t offset, void *buffer, int64_t count, bool allowShort)
{
    if (!file_ || count < 0 || offset < 0)
        Raise(err::ReadError);
    if (count == 0)
        return 0;
    const int64_t n = journal_ ? journal_->Read(TTableJournal::TSlot(journalSlot_), offset, buffer, count)
                               : file_->ReadAt(handle_, offset, buffer, count);
    if (n < 0 || (n < count && !allowShort))
        Raise(err::ReadError);
    return n;
}

bool TFileHandler::ReadMapped(int64_t offset, void *buffer, int64_t count) const
{
    // The map shows the file's own bytes and would miss writes held for this slot; false tells the
    // caller to read another way.
    if (!file_ || (journal_ && journal_->Holds(TTableJournal::TSlot(journalSlot_))))
        return false;
    return file_->ReadMapped(offset, buffer, count);
}

int64_t TFileHandler::Write(const void *buffer, int64_t count)
{
    if (!file_ || count < 0)
        Raise(err::WriteError);
    if (journal_) {
        std::lock_guard guard(*file_);
        const int64_t position = file_->Seek(handle_, 0, soFromCurrent);
        const auto slot = TTableJournal::TSlot(journalSlot_);
        // A write of no bytes means a cut at the position, as it does for the file object itself.
        if (count == 0)
            journal_->Cut(slot, position);
        else
            journal_->Write(slot, position, buffer, count);
        file_->Seek(handle_, position + count, soFromBeginning);
        return count;
    }
    int64_t n = file_->Write(handle_, buffer, count);
    if (n < 0 || n < count)
        Raise(err::WriteError);
    return n;
}

int64_t TFileHandler::Seek(int64_t offset, int origin)
{
    if (!file_)
        return 0;
    // The file's own end may differ from the journaled one, so the target is computed from the
    // journal's size: size 1000 and offset -100 give 900, while offset -1001 gives -1.
    if (journal_ && origin == soFromEnd) {
        std::lock_guard guard(*file_);
        int64_t position;
        if (__builtin_add_overflow(journal_->Size(TTableJournal::TSlot(journalSlot_)), offset, &position) ||
            position < 0)
            return -1;
        return file_->Seek(handle_, position, soFromBeginning);
    }
    return file_->Seek(handle_, offset, origin);
}

int64_t TFileHandler::FileSize()
{
    if (!file_)
        return 0;
    if (journal_)
        return journal_->Size(TTableJournal::TSlot(journalSlot_));
    // Others may share this position, so the trip to the end and back stays under one lock.
    std::lock_guard guard(*file_);
    int64_t position = file_->Seek(handle_, 0, soFromCurrent);
    int64_t size = file_->Seek(handle_, 0, soFromEnd);
    file_->Seek(handle_, position, soFromBeginning);
    return size;
}

void TFileHandler::EnterFileLock()
{
    if (file_)
        file_->Enter();
}

void TFileHandler::LeaveFileLock()
{
    if (file_)
        file_->Leave();
}

bool TFileHandler::LockRegion(int64_t offset, int64_t length)
{
    return file_ && file_->LockRegion(handle_, offset, length);
}

bool TFileHandler::UnlockRegion(int64_t offset, int64_t length)
{
    return file_ && file_->UnlockRegion(handle_, offset, length);
}

void TFileHandler::FlushToDisk()
{
    if (file_)
        RaiseIfNegative(file_->FlushToDisk());
}

// The pointer is borrowed: nothing here deletes it, so the journal must outlive the attachment.
void TFileHandler::AttachJournal(TTableJournal *journal, int slot)
{
    journal_ = journal;
    journalSlot_ = slot;
}

int64_t TFileHandler::RawRead(int64_t offset, void *buffer, int64_t count)
{
    if (!file_ || count < 0)
        Raise(err::ReadError);
    const int64_t n = file_->ReadAt(handle_, offset, buffer, count);
    // A short count is returned rather than raised, unlike in Read, so the caller has to look at
    // it.
    if (n < 0)
        Raise(err::ReadError);
    return n;
}

void TFileHandler::RawWrite(int64_t offset, const void *buffer, int64_t count)
{
    // An empty write must stop here, because the file object would take it as a cut.
    if (!file_ || count <= 0)
        return;
    std::lock_guard guard(*file_);
    if (file_->Seek(handle_, offset, soFromBeginning) != offset || file_->Write(handle_, buffer, count) != count)
        Raise(err::WriteError);
}

void TFileHandler::RawWritev(int64_t offset, const struct iovec *pieces, int count)
{
    if (!file_ || count <= 0)
        return;
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += int64_t(pieces[i].iov_len);
    if (total == 0)
        return;
    if (file_->WriteAtv(handle_, offset, pieces, count) != total)
        Raise(err::WriteError);
}

void TFileHandler::RawCut(int64_t length)
{
    if (!file_)
        Raise(err::WriteError);
    std::lock_guard guard(*file_);
    // Writing nothing at length is what ends the file there; the position stays at length
    // afterwards.
    if (file_->Seek(handle_, length, soFromBeginning) != length || file_->Write(handle_, nullptr, 0) != 0)
        Raise(err::WriteError);
}

int64_t TFileHandler::RawSize()
{
    if (!file_)
        return 0;
    std::lock_guard guard(*file_);
    const int64_t position = file_->Seek(handle_, 0, soFromCurrent);
    const int64_t size = file_->Seek(handle_, 0, soFromEnd);
    file_->Seek(handle_, position, soFromBeginning);
    // Tested after the position is put back, so the error does not leave it at the end.
    if (size < 0)
        Raise(err::ReadError);
    return size;
}

TFileLockGuard::TFileLockGuard(TFileHandler &handler) : file_(handler.SharedFileObject())
{
    if (file_)
        file_->Enter();
}

// Members are destroyed after this body, so Leave still has a live object even if the handler
// closed meanwhile and this was the last owner.
TFileLockGuard::~TFileLockGuard()
{
    if (file_)
        file_->Leave();
}

} // namespace tabula
