/*
 * Checks OUTPUT paths before a render and writes files so that the target is replaced only once it
 * is complete. isSameFile and checkWritableTarget inspect names through std::filesystem and
 * access(). PendingFile creates a temporary file beside the target; the caller writes it through
 * openStream and closes the stream, then commit syncs the file and renames it over the target.
 * Destroying a PendingFile without commit removes the temporary file.
 */
#include "OutputFiles.h"

#include "RenderOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane::render
{
namespace fs = std::filesystem;

namespace
{
    fs::path resolved (const juce::String& name)
    {
        std::error_code ec;
        fs::path p (name.toStdString());
        // weakly_canonical resolves the part of the path that exists and appends the rest, so a
        // file not yet written still compares; if it fails, the absolute path with "." and ".."
        // folded away is used instead.
        auto r = fs::weakly_canonical (p, ec);
        if (ec)
            r = fs::absolute (p, ec).lexically_normal();
        return r;
    }

    fs::path folderOf (const fs::path& p)
    {
        auto parent = p.parent_path();
        // A bare name such as "out.wav" has no parent, so it lives in the current folder.
        return parent.empty() ? fs::path (".") : parent;
    }

    // Reads errno at the moment of the call, so it must come straight after the call that failed.
    juce::String errnoText() { return std::strerror (errno); }
} // namespace

bool isSameFile (const juce::String& a, const juce::String& b)
{
    std::error_code ec;
    // equivalent reports an error when either name does not exist, and that case falls through to
    // comparing resolved paths.
    if (fs::equivalent (fs::path (a.toStdString()), fs::path (b.toStdString()), ec) && ! ec)
        return true;
    return resolved (a) == resolved (b);
}

void checkWritableTarget (const juce::String& path, const juce::String& what)
{
    const fs::path p (path.toStdString());
    std::error_code ec;

    if (fs::is_directory (p, ec))
        throw UsageError (what + " '" + path + "' is a folder, not a file");

    const auto folder = folderOf (p);
    if (! fs::is_directory (folder, ec))
        throw UsageError ("cannot write " + what + " '" + path + "': '" + juce::String (folder.string())
                          + (fs::exists (folder, ec) ? "' is not a folder" : "' does not exist"));
    // Creating a file needs both write and search permission on its folder.
    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError ("cannot write " + what + " '" + path + "': folder '" + juce::String (folder.string())
                          + "' is not writable (" + errnoText() + ")");

    const auto status = fs::symlink_status (p, ec);
    // symlink_status looks at a link itself, while status follows it, so the read-only check
    // applies to the file a link points at.
    if (! ec && fs::exists (status) && fs::is_regular_file (fs::status (p, ec)) && ::access (p.c_str(), W_OK) != 0)
        throw UsageError ("cannot write " + what + " '" + path + "': the existing file is read-only");
}

PendingFile::PendingFile (const juce::String& targetPath, const juce::String& what) : description (what)
{
    const fs::path p (targetPath.toStdString());
    std::error_code ec;
    const auto folder = fs::canonical (folderOf (p), ec);
    if (ec || p.filename().empty())
        throw UsageError ("cannot write " + what + " '" + targetPath + "'");

    // Renaming replaces the name itself, so a symlinked target is replaced rather than written through.
    target = juce::File (juce::String ((folder / p.filename()).string()));

    const std::string suffix = ".tmp";
    const auto leaf = juce::String (".") + juce::String (p.filename().string()) + ".XXXXXX" + juce::String (suffix);
    // The temporary file sits in the target's own folder so the final rename stays within it;
    // mkstemps fills in XXXXXX and leaves the four-character ".tmp" suffix intact.
    auto pattern = (folder / leaf.toStdString()).string();
    const int fd = ::mkstemps (pattern.data(), (int) suffix.size());
    if (fd < 0)
        throw UsageError ("cannot write " + what + " '" + targetPath + "': " + errnoText());

    // mkstemps makes the file private; the result should get the usual permissions.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);
    ::close (fd);

    temp = juce::File (juce::String (pattern));
}

PendingFile::~PendingFile()
{
    // This also runs when commit threw, because committed is set only after the rename succeeds.
    if (! committed)
        ::unlink (temp.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::FileOutputStream> PendingFile::openStream() const
{
    auto stream = std::make_unique<juce::FileOutputStream> (temp);
    if (stream->failedToOpen())
        throw UsageError ("cannot write " + description + " '" + target.getFullPathName()
                          + "': " + stream->getStatus().getErrorMessage());
    return stream;
}

void PendingFile::commit()
{
    const auto tempPath = temp.getFullPathName().toStdString();
    // The data is flushed to disk before the target name is replaced; if the file cannot be
    // opened, the sync is skipped.
    if (const int fd = ::open (tempPath.c_str(), O_RDONLY); fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
    if (std::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        throw UsageError ("cannot write " + description + " '" + target.getFullPathName() + "': " + errnoText());
    committed = true;
}
} // namespace morvane::render
