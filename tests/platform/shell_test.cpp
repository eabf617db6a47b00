#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/posix/posix.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDataDir;

void write_script(const TempDataDir& dir, const std::string& name, const std::string& body) {
  dir.write(name, "#!/bin/sh\n" + body);
  ::chmod((dir.path() + "/" + name).c_str(), 0755);
}

TEST(Shell, WithoutComspecShFindsProgramsInTheDataDirectoryFirst) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", std::nullopt);
  write_script(dir, "ls", "echo mine > out.txt\n");  // shadows the system's ls
  EXPECT_TRUE(platform::posix::shell().run("ls -l && echo \"two words\" >> out.txt"));
  EXPECT_EQ("mine\ntwo words\n", dir.read("out.txt"));
}

TEST(Shell, ComspecGetsSlashCAndTheLine) {
  TempDataDir dir;
  write_script(dir, "cmd.sh", "printf '%s|' \"$@\" > args.txt\n");
  const std::string cmd = dir.path() + "/cmd.sh";
  ScopedEnv comspec("COMSPEC", cmd);
  EXPECT_TRUE(platform::posix::shell().run("blat.exe text.txt -to a@b"));
  EXPECT_EQ("/c|blat.exe text.txt -to a@b|", dir.read("args.txt"));
}

TEST(Shell, AnInterpreterThatCannotStartIsFalse) {
  TempDataDir dir;
  ScopedEnv comspec("COMSPEC", "/nonexistent/cmd.exe");
  EXPECT_FALSE(platform::posix::shell().run("dir"));
  ScopedEnv comspec2("COMSPEC", std::nullopt);
  EXPECT_TRUE(platform::posix::shell().run("exit 3")) << "a failing command did start";
}

}  // namespace
