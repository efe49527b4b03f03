/*
 * Finds a folder that belongs to this user alone, trying up to three places in order and returning
 * the first that PrivateFolder accepts. Each refusal adds its reason to Error, so a complete
 * failure explains every place tried.
 */
#include "RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string Env(const char *Name)
{
    const char *v = std::getenv(Name);
    // A relative path counts as unset, since it would mean a different folder for each working
    // directory.
    return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string Trimmed(std::string Dir)
{
    // With a trailing slash lstat would follow a link instead of reporting it. A lone "/" is kept.
    while (Dir.size() > 1 && Dir.back() == '/')
        Dir.pop_back();
    return Dir;
}

} // namespace

bool PrivateFolder(const std::string &Dir, std::string &Error, bool MakeParents)
{
    struct stat st {};
    if (::lstat(Dir.c_str(), &st) != 0) {
        if (MakeParents) {
            // For "/a/b/c" this makes "/a" and "/a/b". Failures are ignored here because the final
            // mkdir reports them.
            for (size_t at = Dir.find('/', 1); at != std::string::npos; at = Dir.find('/', at + 1))
                ::mkdir(Dir.substr(0, at).c_str(), 0700);
        }
        // EEXIST is no failure: another program may have made the folder since the lstat above.
        // The second lstat fetches what is there now, and it must pass the same checks.
        if (::mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) {
            Error = Dir + " cannot be created: " + std::strerror(errno);
            return false;
        }
        if (::lstat(Dir.c_str(), &st) != 0) {
            Error = Dir + ": " + std::strerror(errno);
            return false;
        }
    }
    // Another user's folder, a link or a folder others can enter would let them plant or
    // read entries: it is refused rather than repaired.
    if (S_ISLNK(st.st_mode))
        Error = Dir + " is a link";
    else if (!S_ISDIR(st.st_mode))
        Error = Dir + " is not a folder";
    else if (st.st_uid != ::geteuid())
        Error = Dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & 077) != 0)
        Error = Dir + " is open to other users";
    else
        return true;
    return false;
}

std::string UserRuntimeFolder(std::string &Error)
{
    Error.clear();
    std::string why;
    if (const std::string run = Trimmed(Env("XDG_RUNTIME_DIR")); !run.empty()) {
        if (PrivateFolder(run, why))
            return run;
        Error = why + "; ";
    }
    const std::string uid = std::to_string(::geteuid());
    std::string tmp = Trimmed(Env("TMPDIR"));
    if (tmp.empty())
        tmp = "/tmp";
    // The root folder is dropped to avoid a double slash; user 1000 normally gets "/tmp/q60-1000".
    const std::string shared = (tmp == "/" ? std::string() : tmp) + "/q60-" + uid;
    if (PrivateFolder(shared, why))
        return shared;
    Error += why;
    // Below the user's home nobody else can take a name first.
    std::string cache = Trimmed(Env("XDG_CACHE_HOME"));
    if (cache.empty() && !Env("HOME").empty())
        cache = Trimmed(Env("HOME")) + "/.cache";
    if (!cache.empty()) {
        // The zeroed array and the length one short keep the name terminated even if it is cut
        // off. The host name separates machines that share one home.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const std::string own = cache + "/q60-runtime-" + (host[0] ? std::string(host) : std::string("localhost"));
        if (PrivateFolder(own, why, true)) {
            Error.clear();
            return own;
        }
        Error += "; " + why;
    }
    return std::string();
}
