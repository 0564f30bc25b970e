/*
 * Ties a dataset to a named database component through a counted reference. The first
 * AcquireDatabase finds or opens the component and remembers which session supplied it; further
 * calls only raise the count. The ReleaseDatabase that brings the count to zero hands the
 * component back to that same session. Both work under the session registry's global lock, which
 * also guards the list of datasets joined here at construction and left at destruction.
 */
#include "dataset/TabulaDBDataSet.h"

#include <algorithm>

#include "dataset/DatasetConsts.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaSession.h"
#include "dataaccess/DatabaseError.h"

namespace tabula {

using namespace platform;

TTabulaDBDataSet::TTabulaDBDataSet(const void *owner) : owner_(owner)
{
    std::lock_guard guard(Sessions().GlobalLock());
    Sessions().dataSets_.push_back(this);
}

TTabulaDBDataSet::~TTabulaDBDataSet()
{
    try {
        Close();
    } catch (...) {
    }
    // Drops whatever references Close left behind, one per call.
    while (references_ > 0)
        ReleaseDatabase();
    std::lock_guard guard(Sessions().GlobalLock());
    auto &all = Sessions().dataSets_;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void TTabulaDBDataSet::SetDatabaseName(const std::string &value)
{
    CheckInactiveForField();
    databaseName_ = value;
}

void TTabulaDBDataSet::SetSessionName(const std::string &value)
{
    CheckInactiveForField();
    sessionName_ = value;
}

TTabulaSession &TTabulaDBDataSet::DBSession() const { return Sessions().GetSession(sessionName_); }

TTabulaSession *TTabulaDBDataSet::CursorSession() const
{
    // While a reference is held this is the session that supplied the component, which may be the
    // default one rather than the one named.
    return session_ ? session_ : Sessions().FindSession(sessionName_);
}

TDataDirectory &TTabulaDBDataSet::AcquireDatabase()
{
    std::lock_guard guard(Sessions().GlobalLock());
    if (references_ == 0) {
        TTabulaSession *session = &DBSession();
        // A component of the default session serves the datasets of every
        // session that has none of that name.
        if (!session->FindDatabase(databaseName_) && !session->IsDefault()) {
            TTabulaSession &fallback = Sessions().DefaultSession();
            if (TTabulaDatabase *db = fallback.FindDatabase(databaseName_)) {
                db->SetConnected(true);
                session = &fallback;
            }
        }
        TTabulaDatabase *db = session->OpenDatabase(databaseName_, owner_);
        if (!db->Handle()) {
            session->CloseDatabase(db);
            DatabaseError(dmsg::TableHandleError);
        }
        database_ = db;
        session_ = session;
        db->AddDataSet(this);
    }
    // Counted last, so a failed open leaves the count at zero.
    ++references_;
    return *database_->Handle();
}

void TTabulaDBDataSet::ReleaseDatabase()
{
    std::lock_guard guard(Sessions().GlobalLock());
    // From 2 the count drops to 1 and the component stays; from 1 it goes on to the release.
    if (references_ <= 0 || --references_ > 0)
        return;
    TTabulaDatabase *db = database_;
    TTabulaSession *session = session_;
    database_ = nullptr;
    session_ = nullptr;
    if (!db)
        return;
    db->RemoveDataSet(this);
    session->CloseDatabase(db);
}

void TTabulaDBDataSet::DatabaseGone(TTabulaDatabase *database)
{
    if (database_ != database)
        return;
    database_ = nullptr;
    session_ = nullptr;
    // Releases still due after this find a zero count and do nothing.
    references_ = 0;
}

} // namespace tabula
