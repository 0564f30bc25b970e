#pragma once
// A dataset bound to a database component by name: DatabaseName names a
// component of its session (or, when none has that name, a directory path
// for a temporary one), SessionName the session (empty: the default).
//
// The dataset holds a reference on the component for each purpose that needs
// the directory (an open cursor; a create, existence test or upgrade; reading
// definitions); the first reference finds and connects the component, the
// last gives it back to its session.

#include <string>

#include "dataset/TabulaDataSet.h"

namespace tabula {

class TTabulaDatabase;
class TTabulaSession;

class TTabulaDBDataSet : public TTabulaDataSet {
public:
    explicit TTabulaDBDataSet(const void *owner = nullptr);
    ~TTabulaDBDataSet() override;

    const void *Owner() const { return owner_; }

    const std::string &DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string &value);
    const std::string &SessionName() const { return sessionName_; }
    void SetSessionName(const std::string &value);

    // The component in use while a reference is held, else null.
    TTabulaDatabase *Database() const { return database_; }
    // The session SessionName names.
    TTabulaSession &DBSession() const;

protected:
    friend class TTabulaDatabase;

    // Takes a reference; returns the directory the tables are in.
    TDataDirectory &AcquireDatabase();
    void ReleaseDatabase();
    // The component is being destroyed under us.
    void DatabaseGone(TTabulaDatabase *database);
    TTabulaSession *CursorSession() const override;
    void CursorClosed() override { ReleaseDatabase(); }

    // Releases a reference taken for one operation on every path.
    class TDatabaseUse {
    public:
        explicit TDatabaseUse(TTabulaDBDataSet &ds) : ds_(ds), directory_(ds.AcquireDatabase()) {}
        ~TDatabaseUse() { ds_.ReleaseDatabase(); }
        TDatabaseUse(const TDatabaseUse &) = delete;
        TDatabaseUse &operator=(const TDatabaseUse &) = delete;
        TDataDirectory &Directory() const { return directory_; }

    private:
        TTabulaDBDataSet &ds_;
        TDataDirectory &directory_;
    };

private:
    const void *owner_;
    std::string databaseName_;
    std::string sessionName_;
    TTabulaDatabase *database_ = nullptr;
    TTabulaSession *session_ = nullptr; // the session database_ came from
    int references_ = 0;
};

} // namespace tabula
