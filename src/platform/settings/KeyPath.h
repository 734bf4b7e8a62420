#pragma once
// Reaching the key file only as the settings folder's owner could: the path
// walked a name at a time, links followed by hand, and every step judged by
// that owner's rights as well as by this program's.

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {
namespace keypath {

// Whose rights a step is judged by.
struct Person {
    uid_t uid = 0;
    std::vector<gid_t> groups;  // every group, the primary one included
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// The key's path walked one name at a time from the root, links followed by
// hand, so that every step can be judged, and the file then reached through
// the very folder that was judged: a name changed in between cannot lead the
// save elsewhere.
struct Walk {
    struct Link {
        struct stat link;
        struct stat folder;     // the folder that holds it
        QByteArray folderPath;  // as walked
    };
    std::vector<struct stat> searched;  // every folder a name was looked up in
    std::vector<Link> links;
    struct stat settings {};  // the folder that holds the key's own name
    Fd folder;                // the folder of the file itself, links followed (O_PATH)
    struct stat folderStat {};
    QByteArray folderPath;    // as walked, links resolved
    QByteArray name;          // the file's name in `folder`
    bool exists = false;
    struct stat file {};
    bool original = false;    // `name` is the key's own name, not a link's target
    Person owner;             // the settings folder's
    Person self;
};

// The rwx bits that apply to `who` for a file or folder.
int PermissionBits(const Person &who, const struct stat &st);
// Files can be made, replaced and renamed in it by `who`.
bool FolderWritable(const Person &who, const struct stat &st);
// A key file the owner and this program may both read and write.
bool FileWritable(const struct stat &st, const Person &owner, const Person &self);
// A key file of the owner's that they and this program may read.
bool FileReadable(const struct stat &st, const Person &owner, const Person &self);
void SyncFolder(int dirFd);

// Walks the key's path (making the missing folders of its own when asked)
// and names whose rights judge it. False when it cannot be walked.
bool WalkKey(const QString &path, bool makeFolders, Walk *w);
// The file exists, and the settings folder's owner could reach and read it
// themselves, through links only they could have made; so may this program.
bool MayRead(const Walk &w);
// The key can be saved: every step one the owner could take, links in
// folders they can write, the file's folder writable and the file, when
// there is one, the owner's and writable, by the bits for the owner and
// for this program (so a read-only key stays so for root) and by the
// system (a read-only mount, an immutable file).
bool MayWrite(const Walk &w);

// Why a key the owner could reach cannot be saved: the first file or folder
// that refuses, and the system's reason (EACCES where the bits refuse).
struct Refusal {
    QByteArray path;
    int error = 0;
    bool folder = false;  // no file can be made in `path`
};
// Nothing when the key can be saved, or when it is refused for trust alone
// (a link or file of another user's), which is left unsaid.
std::optional<Refusal> WhyNotWritable(const Walk &w);

// WalkKey and MayWrite: false, without a word, when the key cannot be saved.
bool Reach(const QString &path, bool makeFolders, Walk *w);

} // namespace keypath
} // namespace platform
