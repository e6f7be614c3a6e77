// Starting a program in a test's forked child: the argument list and the
// environment as execve takes them, built from strings.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

// Replaces this (forked) process with `argv[0]`, run with `argv` in exactly
// the environment `env` (each "NAME=value"); exit code 127 when it cannot
// be started.
[[noreturn]] inline void ExecWith(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}
