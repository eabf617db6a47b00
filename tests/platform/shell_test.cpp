#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/posix/posix.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDataDir;

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void write_script(const TempDataDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body);
  ::chmod((dir.path() + "/" + name).c_str(), 0755);
}

TEST(Shell, WithoutComspecShFindsProgramsInTheDataDirectoryFirst) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", nullptr);
  write_script(dir, "ls", "echo mine > out.txt\n");  // shadows the system's ls
  EXPECT_TRUE(platform::posix::shell().run("ls -l && echo \"two words\" >> out.txt"));
  EXPECT_EQ("mine\ntwo words\n", dir.read("out.txt"));
}

TEST(Shell, ComspecGetsSlashCAndTheLine) {
  TempDataDir dir;
  write_script(dir, "cmd.sh", "printf '%s|' \"$@\" > args.txt\n");
  const std::string cmd = dir.path() + "/cmd.sh";
  ScopedEnv comspec("COMSPEC", cmd.c_str());
  EXPECT_TRUE(platform::posix::shell().run("blat.exe text.txt -to a@b"));
  EXPECT_EQ("/c|blat.exe text.txt -to a@b|", dir.read("args.txt"));
}

TEST(Shell, AnInterpreterThatCannotStartIsFalse) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", "/nonexistent/cmd.exe");
  EXPECT_FALSE(platform::posix::shell().run("dir"));
  ScopedEnv comspec2("COMSPEC", nullptr);
  EXPECT_TRUE(platform::posix::shell().run("exit 3")) << "a failing command did start";
}

}  // namespace
