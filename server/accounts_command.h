// The sysop's commands on the door server's accounts, run in the server's
// folder (where accounts.db is):
//
//   quenderby /ACCOUNTS list
//   quenderby /ACCOUNTS lock <name>       no login until unlocked
//   quenderby /ACCOUNTS unlock <name>
//   quenderby /ACCOUNTS delete <name>
//   quenderby /ACCOUNTS password <name>   a new password, typed twice on a
//                                         terminal (not shown) or one line
//                                         on standard input
//
// Run as root, the command becomes the database's owner first, so that the
// files SQLite makes beside it stay the server's user's.
#ifndef QUENDERBY_SERVER_ACCOUNTS_COMMAND_H_
#define QUENDERBY_SERVER_ACCOUNTS_COMMAND_H_

namespace quenderby::server {

// True for /ACCOUNTS (any case).
bool IsAccountsParameter(const char* param);

// Runs the command after /ACCOUNTS on the command line; the exit status (0
// done, 1 refused or failed, with one line on standard error, 2 a usage
// error).
int RunAccountsCommand(int argc, char** argv);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_ACCOUNTS_COMMAND_H_
