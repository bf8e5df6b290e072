// One host's complete option set. A plain value: sessions copy it and work
// on their copy.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace talvine {

enum TProtocol { kProtocolTelnet = 0, kProtocolSsh = 1, kProtocolFile = 2, kProtocolSsh2 = 3,
                 kProtocolRaw = 4, kProtocolSerial = 5, kProtocolSocks = 6 };
// kAuthRsa is an SSH1 RSA key for SSH1 hosts and an SSH2 RSA key for SSH2
// hosts; the later types are SSH2's alone. kAuthAuto logs in as OpenSSH's
// ssh does (the agent, the user's ~/.ssh keys, then what the server asks);
// for SSH1 it means a password.
enum TAuthType { kAuthPassword = 0, kAuthRsa = 1, kAuthDsa = 2, kAuthEd25519 = 3, kAuthEcdsa = 4, kAuthAgent = 5,
                 kAuthAuto = 6 };
enum TLogType { kLogNone = 0, kLogText = 1, kLogFull = 2 };
enum TConsoleStyle { kConsoleNcsa = 0, kConsoleStd = 1 };
enum TScriptKind { kScriptClassicFile = 0, kScriptInline = 1, kScriptEngineFile = 2 };
// Colour values 0..15 are the console colours; these two are special.
enum { kColorUnchanged = 16, kColorHighlight = 17 };

class THostConfig {
 public:
  THostConfig();
  THostConfig(const THostConfig&) = default;
  THostConfig& operator=(const THostConfig&) = default;
  // Passwords are wiped before their memory goes back.
  ~THostConfig();

  // "NAME = value" with a known option name: applies it and returns true.
  bool SetFromLine(const std::string& line);
  // By option name (any table, case-insensitive); unknown names raise
  // CFG_ERROR_UNKNOWN_PROPERTY.
  std::string GetOption(const std::string& name) const;
  void SetOption(const std::string& name, const std::string& value);
  // The section as the configuration file spells it; only differences from
  // the parent are written, and never a password.
  void WriteRecord(std::ostream& out) const;

  // Record identity.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const THostConfig* Parent() const { return parent_; }
  void SetParent(const THostConfig* parent) { parent_ = parent; }
  bool IsPortForwarding() const { return port_forwarding_; }
  bool IsFtpForwarding() const { return ftp_forwarding_; }
  void SetForwardingMarks(bool port, bool ftp) { port_forwarding_ = port; ftp_forwarding_ = ftp; }
  bool FoundInConfig() const { return found_in_config_; }
  void SetFoundInConfig(bool found) { found_in_config_ = found; }
  int ScriptKind() const { return script_kind_; }
  const std::string& ScriptText() const { return script_text_; }
  void SetScript(int kind, const std::string& text) { script_kind_ = kind; script_text_ = text; }
  bool LockHistory() const { return lock_history_; }
  void SetLockHistory(bool on) { lock_history_ = on; }

  // Where and how to connect.
  int Protocol() const { return protocol_; }
  const std::string& Address() const { return address_; }
  void SetAddressHost(const std::string& address) { address_ = address; }
  // A section named after a machine connects to it; "user@host" also sets
  // the user, as ADDRESS would, since a host name never holds "@".
  void SetAddressFromSectionName(const std::string& name);
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  void SetUser(const std::string& user) { user_ = user; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password);
  int AuthType() const { return auth_type_; }
  const std::string& KeyFile() const { return key_file_; }
  int SshCipher() const { return ssh_cipher_; }
  int SshCompression() const { return ssh_compression_; }
  const std::string& SshMac() const { return ssh_mac_; }
  const std::string& SshVersionString() const { return ssh_version_string_; }
  bool SshIgnoreHostKey() const { return ssh_ignore_host_key_; }
  bool SshSavePassword() const { return ssh_save_password_; }
  int KeepAlive() const { return keep_alive_; }
  void SetKeepAlive(int seconds) { keep_alive_ = seconds; }
  void SetPort(int port) { port_ = port; }
  // What ~/.ssh/config says of a host that is not a section; never written.
  const std::vector<std::string>& IdentityFiles() const { return identity_files_; }
  void AddIdentityFile(const std::string& path) { identity_files_.push_back(path); }
  void ClearIdentityFiles() { identity_files_.clear(); }
  bool IdentitiesOnly() const { return identities_only_; }
  void SetIdentitiesOnly(bool on) { identities_only_ = on; }
  // "[user@]host[:port]" of the one host the connection goes through.
  const std::string& ProxyJump() const { return proxy_jump_; }
  void SetProxyJump(const std::string& jump) { proxy_jump_ = jump; }
  const std::string& SocksAddress() const { return socks_address_; }
  int SocksPort() const { return socks_port_; }
  const std::string& SocksUser() const { return socks_user_; }
  const std::string& SocksPassword() const { return socks_password_; }
  const std::string& SerialConfig() const { return serial_config_; }
  const std::string& X11Address() const { return x11_address_; }
  int X11Port() const { return x11_port_; }

  // Forwarding sections.
  const std::string& ForwardAddress() const { return forward_address_; }
  int ForwardTargetPort() const { return forward_target_port_; }
  int ForwardPort() const { return forward_port_; }
  const std::string& ForwardInterface() const { return forward_interface_; }

  // Console and terminal.
  int ConsoleStyle() const { return console_; }
  int ConsoleSizeX() const { return console_size_x_; }
  int ConsoleSizeY() const { return console_size_y_; }
  void SetConsoleSize(int columns, int rows) { console_size_x_ = columns; console_size_y_ = rows; }
  int Taskbar() const { return taskbar_; }
  int Selection() const { return selection_; }
  int ColorFg() const { return color_fg_; }
  int ColorBg() const { return color_bg_; }
  int SelectionColorFg() const { return selection_color_fg_; }
  int SelectionColorBg() const { return selection_color_bg_; }
  int CursorType() const { return cursor_type_; }
  bool CursorBlock() const { return cursor_block_; }
  void SetCursorBlock(bool on) { cursor_block_ = on; }
  int CursorBlink() const { return cursor_blink_; }
  int MaxScrollSize() const { return max_scroll_size_; }
  const std::string& Termcap() const { return termcap_; }
  const std::string& Term() const { return term_; }
  bool EnableBeep() const { return enable_beep_; }
  bool ImplicitCr() const { return implicit_cr_; }
  bool TermLfAfterCr() const { return term_lf_after_cr_; }
  bool SysTerm80Lf() const { return sys_term_80_lf_; }
  bool SysLeftAlt() const { return sys_left_alt_; }
  int EscapeTime() const { return escape_time_; }
  // The Alt+letter commands Talvine keeps (ALT_KEYS), bit n for the letter
  // 'A' + n; the others reach the host as ESC and the letter.
  uint32_t KeptAltLetters() const;
  bool SingleInstance() const { return single_instance_; }
  bool WaitAfterClose() const { return wait_after_close_; }
  bool Historable() const { return historable_; }
  void SetHistorable(bool on) { historable_ = on; }
  bool KeepSelection() const { return keep_selection_; }
  bool SelectionTrim() const { return selection_trim_; }
  bool FontBold() const { return font_bold_; }
  int FontSize() const { return font_size_; }
  const std::string& FontName() const { return font_name_; }

  // HOST_CHARSET: the host speaks UTF-8 instead of going through the tables.
  bool HostUtf8() const { return host_charset_ == 1; }

  // Recoding: positions in the global table list.
  int IncomingRecodeTable() const { return incoming_table_; }
  void SetIncomingRecodeTable(int index) { incoming_table_ = index; }
  int IncomingRecodeTableLow() const { return incoming_table_low_; }
  int OutgoingRecodeTable() const { return outgoing_table_; }
  int OutgoingRecodeTableLow() const { return outgoing_table_low_; }
  int PrintRecodeTable() const { return print_table_; }

  // Logs, printing, files.
  int LogType() const { return log_type_; }
  const std::string& LogFile() const { return log_file_; }
  const std::string& LogDirectory() const { return log_directory_; }
  const std::string& KeyDirectory() const { return key_directory_; }
  const std::string& Printer() const { return printer_; }
  bool ZmodemEnable() const { return zmodem_enable_; }
  const std::string& ZmodemDownload() const { return zmodem_download_; }
  const std::string& ZmodemUpload() const { return zmodem_upload_; }
  const std::string& ScpDownloadPath() const { return scp_download_path_; }
  const std::string& ScpUploadPath() const { return scp_upload_path_; }
  const std::string& ScpStartPath() const { return scp_start_path_; }

 private:
  friend struct THostOptions;

  // Option setters and getters that do more than store a value.
  void SetAddress(const std::string& value);
  std::string GetAddress() const;
  void SetSocksAddress(const std::string& value);
  std::string GetSocksAddress() const;
  void SetForwardAddress(const std::string& value);
  std::string GetForwardAddress() const;
  void SetX11Address(const std::string& value);
  std::string GetX11Address() const;
  void SetForwardInterface(const std::string& value);
  std::string GetForwardInterface() const { return forward_interface_; }
  void SetProtocol(const std::string& value);
  std::string GetProtocol() const;
  void SetSshAuth(const std::string& value);
  std::string GetSshAuth() const;
  void SetLogFile(const std::string& value);
  std::string GetLogFile() const;
  void SetKeyDirectory(const std::string& value);
  std::string GetKeyDirectory() const { return key_directory_; }
  void SetLogDirectory(const std::string& value);
  std::string GetLogDirectory() const { return log_directory_; }
  void SetSshCipher(const std::string& value);
  std::string GetSshCipher() const;
  void SetPasswordOption(const std::string& value) { SetPassword(value); }
  std::string GetPasswordOption() const { return password_; }

  std::string name_;
  const THostConfig* parent_ = nullptr;
  std::string address_;
  int port_ = 23;
  int protocol_ = kProtocolTelnet;
  std::string password_;
  std::string key_file_;
  int auth_type_ = kAuthPassword;
  int log_type_ = kLogNone;
  std::string log_file_;
  int ssh_cipher_ = 3;
  std::string socks_address_;
  int socks_port_ = 1080;
  std::string forward_address_;
  int forward_target_port_ = 0;
  std::string x11_address_;
  int x11_port_ = 0;
  int incoming_table_ = 1, incoming_table_low_ = 3, outgoing_table_ = 2, outgoing_table_low_ = 3;
  int print_table_ = 0;
  bool port_forwarding_ = false, ftp_forwarding_ = false;
  bool found_in_config_ = false;
  int script_kind_ = kScriptClassicFile;
  std::string script_text_;
  bool lock_history_ = true;

  // Boolean options.
  bool sys_left_alt_ = false, single_instance_ = false, cursor_block_ = false, enable_beep_ = true;
  bool wait_after_close_ = false, term_lf_after_cr_ = false, implicit_cr_ = false;
  bool sys_term_80_lf_ = true, ssh_ignore_host_key_ = false, ssh_save_password_ = false;
  bool historable_ = true, keep_selection_ = false, font_bold_ = false, selection_trim_ = false;
  bool zmodem_enable_ = false;

  // Integer options.
  int console_size_x_ = -1, console_size_y_ = -1, ssh_compression_ = 0, max_scroll_size_ = 1024;
  int keep_alive_ = 0, forward_port_ = 0, font_size_ = 9, cursor_blink_ = 2;
  int escape_time_ = 10;

  // Enumerated string options.
  int console_ = kConsoleNcsa, taskbar_ = 0, selection_ = 0;
  int color_fg_ = kColorUnchanged, color_bg_ = kColorUnchanged;
  int selection_color_fg_ = kColorUnchanged, selection_color_bg_ = kColorHighlight;
  int cursor_type_ = 2;
  int host_charset_ = 0;  // tables

  // Plain string options.
  // Forwards answer this machine only unless a section names another
  // interface: a forward carries the section's stored login.
  std::string forward_interface_ = "127.0.0.1";
  std::string key_directory_ = "keys", log_directory_ = "logs";
  std::string termcap_ = "termcap.ini", term_ = "cons25r";
  std::string user_, socks_user_, socks_password_;
  std::string printer_ = "Talvine.prn", ssh_mac_ = "hmac-sha1", font_name_ = "Terminal";
  std::string scp_download_path_, scp_upload_path_, scp_start_path_, ssh_version_string_;
  std::string serial_config_ = "baud=38400 parity=N data=8 stop=1";
  std::string zmodem_download_, zmodem_upload_;
  std::string alt_keys_ = "ACFKLNPQSTXZ";

  std::vector<std::string> identity_files_;
  bool identities_only_ = false;
  std::string proxy_jump_;
};

}  // namespace talvine
