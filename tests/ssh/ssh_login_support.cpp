/*
 * Builds a host config from a LoginSetup, then runs Connect and LoginSsh2 on one TSSHConnection
 * whose prompts a TScriptedReader answers in order. The prompts, echo flags and agreed cipher name
 * are gathered after the attempt, and the connection is closed whether the login passed or raised.
 */
#include "ssh_login_support.h"

#include "config/host_config.h"
#include "ssh/ssh_connection.h"
#include "ssh_test_support.h"

namespace talvine::test {

LoginResult Login(const LoginSetup& setup) {
  THostConfig host;
  host.SetOption("ADDRESS", std::string("ssh2:") + kSshTestUser + "@127.0.0.1:" + std::to_string(setup.port));
  host.SetOption("SSH_AUTH", setup.auth);
  if (!setup.cipher.empty()) host.SetOption("SSH_CIPHER", setup.cipher);
  host.SetOption("SSH_COMPRESSION", std::to_string(setup.compression));
  host.SetOption("SSH_SAVE_PASSWORD", setup.savePassword ? "1" : "0");
  host.SetOption("SSH_VERSION_STRING", setup.versionString);
  TScriptedReader reader;
  reader.answers.assign(setup.answers.begin(), setup.answers.end());
  TSSHConnection connection(&host, 0, 2, 1);
  connection.promptReader = &reader;
  connection.Context().knownHostsDirectory = setup.knownHostsDir;
  LoginResult result;
  // Anything raised becomes the error text; success leaves it empty.
  result.error = RaisedText([&] {
    connection.Connect();
    connection.LoginSsh2();
  });
  result.prompts = reader.prompts;
  result.echoes = reader.echoes;
  result.cipherName = connection.GetCipherName();
  connection.Close();
  return result;
}

}  // namespace talvine::test
