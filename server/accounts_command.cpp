/*
 * Runs one account command from the command line and turns its result into an exit status. The
 * words after the switch become a verb and a name, the process gives up root when the database has
 * another owner, and only then is the store opened, because files made beside the database take
 * the uid of the process. Every verb on a single account looks it up first, so an unknown name is
 * refused before a password is asked for, and the messages can show the name as it was made.
 */
#include "server/accounts_command.h"

#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/accounts.h"

namespace quenderby::server {

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "accounts: %s\n", why.c_str());
  return 1;
}

int Usage() {
  std::fputs("usage: /ACCOUNTS list | lock <name> | unlock <name> | delete <name> | password <name>\n", stderr);
  return 2;
}

// Only A to Z change, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Root works as the database's owner (its group too).
bool BecomeOwner(std::string& error) {
  if (geteuid() != 0) return true;
  struct stat st {};
  // lstat looks at the entry itself, so the target of a symbolic link never decides which user the
  // process becomes.
  if (lstat(kAccountsFile, &st) != 0) return true;  // Open says what is missing
  if (st.st_uid == 0) return true;
  // The order matters: once setuid has given up root, the process may no longer clear its
  // supplementary groups or change its gid. Called by root, setuid sets the real, effective and
  // saved ids together, so there is no way back.
  if (setgroups(0, nullptr) != 0 || setgid(st.st_gid) != 0 || setuid(st.st_uid) != 0) {
    error = std::string("cannot become the owner of ") + kAccountsFile + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Date(int64_t seconds) {
  if (seconds == 0) return "never";
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// A line of standard input; on a terminal with its echo off.
bool ReadSecretLine(const char* prompt, std::string& line) {
  const bool terminal = isatty(0) != 0;
  termios saved{};
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    tcgetattr(0, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also throws away input that was typed but not yet read, so earlier keystrokes do
    // not become part of the password.
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  // Read with stdio: the door's own start never sets up the C++ streams.
  line.clear();
  // Tells an empty line from the end of input: a bare newline gives true with an empty line, no
  // byte at all gives false.
  bool got = false;
  for (int c; (c = std::getchar()) != EOF;) {
    got = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (terminal) {
    tcsetattr(0, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

}  // namespace

bool IsAccountsParameter(const char* param) { return Lower(param) == "/accounts"; }

int RunAccountsCommand(int argc, char** argv) {
  std::vector<std::string> words;
  bool after = false;
  for (int i = 1; i < argc; ++i) {
    if (after) words.emplace_back(argv[i]);
    if (IsAccountsParameter(argv[i])) after = true;
  }
  if (words.empty()) return Usage();
  const std::string verb = Lower(words[0]);
  std::string name;
  // Names may hold spaces, so the remaining arguments are joined by one space each: delete Tess
  // Tester needs no quotes.
  for (size_t i = 1; i < words.size(); ++i) name += (i > 1 ? " " : "") + words[i];
  // list must have no name and the other verbs must have one; the two conditions differ exactly
  // when that is broken.
  if ((verb == "list") != name.empty()) return Usage();

  std::string error;
  if (!BecomeOwner(error)) return Fail(error);
  AccountStore store;
  if (!store.Open(kAccountsFile, false, error)) return Fail(error);
  if (verb == "list") {
    std::vector<Account> accounts;
    if (!store.List(accounts, error)) return Fail(error);
    std::printf("%-30s  %-16s  %-16s  %s\n", "name", "made", "last login", "state");
    for (const Account& a : accounts) {
      std::printf("%-30s  %-16s  %-16s  %s\n", a.name.c_str(), Date(a.created).c_str(),
                  Date(a.last_login).c_str(), a.locked ? "locked" : "open");
    }
    std::printf("%zu account(s)\n", accounts.size());
    return 0;
  }
  const std::optional<Account> account = store.Find(name, error);
  // Looked at before the account, or a failed lookup would be reported as a missing account.
  if (!error.empty()) return Fail(error);
  if (!account) return Fail("no account " + name);
  bool done = false;
  std::string said;
  if (verb == "lock" || verb == "unlock") {
    done = store.SetLocked(name, verb == "lock", error);
    said = account->name + (verb == "lock" ? " locked" : " unlocked");
  } else if (verb == "delete") {
    done = store.Delete(name, error);
    said = account->name + " deleted";
  } else if (verb == "password") {
    std::string first, second, why;
    if (!ReadSecretLine("New password: ", first)) return Fail("no password given");
    if (isatty(0) && (!ReadSecretLine("The same again: ", second) || second != first)) {
      return Fail("the two passwords differ; nothing changed");
    }
    if (!GoodPassword(first, account->name, why)) return Fail(why + " Nothing changed.");
    std::string hash;
    if (!HashPassword(first, hash)) return Fail("the password could not be hashed (memory)");
    done = store.SetHash(name, hash, error);
    said = "a new password for " + account->name;
  } else {
    return Usage();
  }
  // No error here means that the account went away between Find and the change, as when another
  // process deletes it.
  if (!done) return Fail(error.empty() ? "no account " + name : error);
  std::printf("%s\n", said.c_str());
  return 0;
}

}  // namespace quenderby::server
