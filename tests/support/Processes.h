#pragma once

#include <string>
#include <vector>

// Runs a program (looked up on PATH) and waits; its exit status, or -1.
// With output, its standard output is collected there.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program of the test's (looked up on PATH) running beside it, ended
// (SIGTERM) and waited for with the object.
class Background
{
public:
    explicit Background(std::vector<std::string> argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool Started() const { return m_pid != 0; }

private:
    int m_pid = 0;
};

// A private, empty directory that is removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool FileExists(const std::string& path);
// The lines of text, without their ends.
std::vector<std::string> LinesOf(const std::string& text);
