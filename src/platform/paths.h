// Folders the program lives in: the home folder and the executable's folder.
#pragma once
#include <cstdio>
#include <string>

// "$XDG_DATA_HOME/Vantorq/" or "$HOME/.local/share/Vantorq/"; empty when neither is set.
std::string home_folder();
// The folder of the running executable with a trailing "/" (from /proc/self/exe).
std::string exe_folder();
// Creates every missing folder on path up to its last "/" (a trailing file name is not
// created). Failures are ignored; returns whether that folder exists afterwards.
bool make_folders(const std::string &path);
// Collapses runs of "/" and turns back-slashes into "/".
std::string normalise_path(const std::string &path);
// Commits a file's written data to the disk (flush, then fsync). False on failure.
bool file_sync(std::FILE *file);
// Opens a file for reading without ever waiting (a named pipe with no writer would hold
// an ordinary open for good) and only when it is a regular file. Null otherwise, with
// why saying what it is ("a named pipe (FIFO)", "a socket", "a device", "a folder",
// "a loop of symbolic links") or the system's reason.
std::FILE *file_open_regular(const std::string &path, std::string *why = nullptr);
// What path is when it exists but is neither a regular file nor a folder, in the words of
// file_open_regular ("a loop of symbolic links" too); empty otherwise.
std::string path_special_text(const std::string &path);
// Takes an advisory lock on an open file, held until it is closed (a save in progress
// marks its temporary file so). False when another process holds it.
bool file_lock(std::FILE *file);
// Removes a regular file unless some process holds its lock (a symbolic link is left
// alone). Whether it was removed.
bool remove_unless_locked(const std::string &path);
