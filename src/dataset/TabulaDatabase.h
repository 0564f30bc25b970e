#pragma once
// Database components: a name that datasets use to find the directory their
// tables live in. Connecting opens the engine directory object in the
// component's session; disconnecting closes every dataset that uses it first.
//
// A temporary component is made by a session for a dataset that names a
// database no component has (its DatabaseName is then a directory path); the
// session owns it and frees it with the last dataset unless connections are
// kept.

#include <functional>
#include <string>
#include <vector>

namespace tabula {

class TDataDirectory;
class TTabulaSession;
class TTabulaDBDataSet;

class TTabulaDatabase {
public:
    using TNotifyEvent = std::function<void(TTabulaDatabase &sender)>;

    explicit TTabulaDatabase(const void *owner = nullptr);
    ~TTabulaDatabase();
    TTabulaDatabase(const TTabulaDatabase &) = delete;
    TTabulaDatabase &operator=(const TTabulaDatabase &) = delete;

    const void *Owner() const { return owner_; }

    std::string EngineVersion() const { return "2.04"; }
    void SetEngineVersion(const std::string &) {}

    bool Connected() const { return directory_ != nullptr; }
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    const std::string &DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string &value);
    const std::string &Directory() const { return directoryText_; }
    void SetDirectory(const std::string &value);
    bool HandleShared() const { return handleShared_; }
    void SetHandleShared(bool value);
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value);
    const std::string &SessionName() const { return sessionName_; }
    void SetSessionName(const std::string &value);

    TNotifyEvent BeforeConnect;

    bool Temporary() const { return temporary_; }
    // The session the component belongs to: its own for a temporary one, else
    // the one SessionName names (null when there is none).
    TTabulaSession *Session() const;
    // The engine directory object while connected.
    TDataDirectory *Handle() const { return directory_; }
    int RefCount() const { return refCount_; }
    // The datasets holding a reference on the component, in the order they
    // took it.
    const std::vector<TTabulaDBDataSet *> &DataSets() const { return dataSets_; }
    void CloseDataSets();

private:
    friend class TTabulaSession;
    friend class TTabulaDBDataSet;

    // A temporary component of session.
    TTabulaDatabase(TTabulaSession &session, const std::string &databaseName);

    void Connect();
    void Disconnect();
    void CheckDisconnected() const;
    void CheckDatabaseName(const std::string &name, TTabulaSession *session) const;
    // Name looks like a directory path rather than a component name.
    static bool IsPathName(const std::string &name);
    void AddDataSet(TTabulaDBDataSet *dataSet);
    void RemoveDataSet(TTabulaDBDataSet *dataSet);

    const void *owner_;
    std::string databaseName_;
    std::string directoryText_;
    std::string sessionName_;
    bool handleShared_ = false;
    bool keepConnection_ = true;
    bool temporary_ = false;
    bool disconnecting_ = false;
    TTabulaSession *tempSession_ = nullptr;
    TTabulaSession *connectedSession_ = nullptr;
    TDataDirectory *directory_ = nullptr;
    // What the directory was opened with, for a component sharing it.
    std::string openName_, openPath_;
    int refCount_ = 0;
    std::vector<TTabulaDBDataSet *> dataSets_;
};

} // namespace tabula
