#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace morvane::render
{
// True when both names lead to the same file: equal after resolving symlinks and "..", or the
// same inode (hard links). A name that does not exist yet is resolved through its folder.
bool isSameFile (const juce::String& a, const juce::String& b);

// Checks that `path` can be written as a new or replaced regular file (its folder exists and is
// writable, it is not a folder, an existing file is writable). Throws UsageError naming `what`.
void checkWritableTarget (const juce::String& path, const juce::String& what);

// A file written under a temporary name in the target's folder and renamed over the target only
// by commit(); dropped without commit, the temporary file is deleted and the target untouched.
class PendingFile
{
public:
    PendingFile (const juce::String& targetPath, const juce::String& what);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const juce::File& temporaryFile() const noexcept { return temp; }
    const juce::File& targetFile() const noexcept { return target; }

    // Opens a stream on the (empty) temporary file; the caller closes it before commit().
    std::unique_ptr<juce::FileOutputStream> openStream() const;

    // Syncs the temporary file to disk and renames it over the target. Throws UsageError.
    void commit();

private:
    juce::File target, temp;
    juce::String description;
    bool committed = false;
};
} // namespace morvane::render
