/*
 * Asks a caller for a name and password, or makes a new account, and gives back a LoginOutcome
 * that says whether the caller is in and what to log. Run goes through the prompts, Paced, the
 * account lookup and the password check in that order, then tells CallReports how the try ended.
 * NewAccount takes over when the caller types NEW and passes the same Paced gate before hashing.
 * Left and Broken end the login without an account; In is the one place that lets the caller
 * through.
 */
#include "server/login.h"

#include "server/accounts.h"
#include "platform/clock.h"

namespace quenderby::server {

namespace {

// Also bounds the name prompts and the password prompts in NewAccount. Run's goodbye says "three
// times" in words, so the two must change together.
constexpr int kPasswordTries = 3;
// Names refused (blank, reserved, not valid) before the login gives up.
constexpr int kNameTries = 10;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

class Login {
 public:
  Login(const LoginIo& io, CallReports& reports, const LoginSettings& settings)
      : io_(io), reports_(reports), settings_(settings) {}

  LoginOutcome Run() {
    Say("\r\n" + settings_.title + "\r\n\r\nLog in with your name and password, or type NEW for an "
        "account of your own.\r\n");
    std::string error;
    if (!store_.Open(settings_.database, false, error)) return Broken(error);
    int refused_names = 0;
    int wrong = 0;
    while (refused_names < kNameTries) {
      Say("\r\nName: ");
      const std::optional<std::string> typed = io_.read_line(false, kAccountNameMax);
      if (!typed) return Left("gone at the login");
      const std::string name = Trim(*typed);
      if (AccountKey(name) == "new") return NewAccount();
      if (name.empty() || ReservedName(name, settings_.sysop_name)) {
        Say("A name of your own, please.\r\n");
        ++refused_names;
        continue;
      }
      Say("Password: ");
      const std::optional<std::string> password = io_.read_line(true, kPasswordMax);
      if (!password) return Left("gone at the login");
      const std::string key = AccountKey(name);
      // Asked after both lines are typed and before the store is looked at, so the wait does not
      // depend on whether the name exists or the password fits.
      if (!Paced(key)) return outcome_;
      const std::optional<Account> account = store_.Find(name, error);
      // A store error must end the login here, or an account that could not be read would be
      // reported as a failed try.
      if (!error.empty()) return Broken(error);
      bool match = false;
      if (account) {
        match = PasswordMatches(account->hash, *password);
      } else {
        // match stays false whatever this does: the call stands in for the comparison a known name
        // gets.
        CompareWithNobody(*password);
      }
      if (!match) {
        reports_.Tell(key, TryOutcome::kFailed);
        if (++wrong >= kPasswordTries) {
          Say("Wrong name or password, three times: goodbye.\r\n");
          return Left("three wrong passwords (last name tried: " + name + ")");
        }
        Say("Wrong name or password.\r\n");
        continue;
      }
      reports_.Tell(key, TryOutcome::kSucceeded);
      // Looked at after the password matched, so a caller without it gets the plain wrong-password
      // answer and does not learn of the lock.
      if (account->locked) {
        Say("This account is locked: ask the sysop.\r\n");
        return Left("account " + account->name + " is locked");
      }
      if (HashNeedsRehash(account->hash)) {
        std::string hash;
        // The plain password is at hand here, which a new hash needs. An error from SetHash or
        // from NoteLogin below does not undo the login.
        if (HashPassword(*password, hash)) store_.SetHash(name, hash, error);
      }
      store_.NoteLogin(name, error);
      return In(*account, "logged in as " + account->name);
    }
    return Left("no name given");
  }

 private:
  LoginOutcome NewAccount() {
    Say("\r\nA new account. A name is 2 to 30 letters, digits, spaces and . - _ '\r\n");
    std::string name;
    for (int tries = 0;; ++tries) {
      if (tries == kPasswordTries) return Left("no new account: no name taken");
      Say("Name for the account: ");
      const std::optional<std::string> typed = io_.read_line(false, kAccountNameMax);
      if (!typed) return Left("gone while making an account");
      name = Trim(*typed);
      std::string why, error;
      if (!GoodAccountName(name, settings_.sysop_name, why)) {
        Say(why + "\r\n");
        continue;
      }
      // An early answer that spares the caller choosing a password for nothing. The name may still
      // be taken before Create, whose taken flag decides.
      if (store_.Find(name, error)) {
        Say("That name is taken.\r\n");
        continue;
      }
      if (!error.empty()) return Broken(error);
      break;
    }
    std::string password;
    for (int tries = 0;; ++tries) {
      if (tries == kPasswordTries) return Left("no new account: no password chosen");
      Say("Password (8 to 64 characters): ");
      const std::optional<std::string> first = io_.read_line(true, kPasswordMax);
      if (!first) return Left("gone while making an account");
      std::string why;
      if (!GoodPassword(*first, name, why)) {
        Say(why + "\r\n");
        continue;
      }
      Say("The same again: ");
      const std::optional<std::string> second = io_.read_line(true, kPasswordMax);
      if (!second) return Left("gone while making an account");
      if (*first != *second) {
        Say("The two differ.\r\n");
        continue;
      }
      password = *first;
      break;
    }
    const std::string key = AccountKey(name);
    // Making an account takes a slot like a password try, before the work of hashing is spent.
    if (!Paced(key)) return outcome_;
    std::string hash, error;
    if (!HashPassword(password, hash)) return Broken("the password could not be hashed (memory)");
    bool taken = false;
    if (!store_.Create(name, hash, taken, error)) {
      if (!taken) return Broken(error);
      Say("That name was taken a moment ago.\r\n");
      return Left("new account " + name + " taken meanwhile");
    }
    reports_.Tell(key, TryOutcome::kMade);
    store_.NoteLogin(name, error);
    Say("The account " + name + " is yours.\r\n");
    return In(Account{name, hash, 0, 0, false}, "made the account " + name);
  }

  // Waits for the try's slot. False (outcome_ set) when the address is
  // banned or the wait would outlast the login.
  bool Paced(const std::string& key) {
    const int64_t wait = reports_.Ask(key);
    if (wait < 0) {
      Say("Too many failed logins from your address: try again later.\r\n");
      outcome_ = Left("the address is banned for failed logins");
      return false;
    }
    if (wait == 0) return true;
    // A wait that would pass the deadline is refused at once instead of holding the caller until
    // the time runs out.
    if (MonotonicMs() + wait > settings_.deadline_ms) {
      Say("Too many tries for that name or from your address: try again later.\r\n");
      outcome_ = Left("the next try's wait outlasts the login");
      return false;
    }
    // Rounded up to whole seconds: 1500 ms is shown as 2 s, and 2000 ms is 2 s too.
    Say("(" + std::to_string((wait + 999) / 1000) + " s, after failed tries)\r\n");
    if (!io_.pause(wait)) {
      outcome_ = Left("gone at the login");
      return false;
    }
    return true;
  }

  void Say(const std::string& text) { io_.write(text); }

  LoginOutcome In(const Account& account, const std::string& log) {
    LoginOutcome o;
    o.in = true;
    o.id = "account:" + AccountKey(account.name);
    o.name = account.name;
    o.log = log;
    return o;
  }
  LoginOutcome Left(const std::string& log) {
    LoginOutcome o;
    o.log = log;
    return o;
  }
  // The caller reads general words; the error itself goes to the server's log.
  LoginOutcome Broken(const std::string& error) {
    Say("The accounts cannot be read just now: try again later.\r\n");
    return Left("login not possible: " + error);
  }

  const LoginIo& io_;
  CallReports& reports_;
  const LoginSettings& settings_;
  AccountStore store_;
  // Holds a result only after Paced has returned false; the caller of Paced must return it then.
  LoginOutcome outcome_;
};

}  // namespace

LoginOutcome RunLogin(const LoginIo& io, CallReports& reports, const LoginSettings& settings) {
  return Login(io, reports, settings).Run();
}

}  // namespace quenderby::server
