// qal-softtoken: creates and manages the software tokens of a store folder.
// Parses the command line, runs one CTokenAdmin operation, prints its outcome
// and exits 0 on success, 1 on failure and 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "softtoken/CTokenAdmin.h"

namespace {

using Options = std::map<std::string, std::string>;

struct CVerb {
  const char* m_szName;
  const char* m_szUsage;
  std::set<std::string> m_setRequired;
  std::set<std::string> m_setOptional;
};

const std::vector<CVerb>& Verbs() {
  static const std::vector<CVerb> s_vecVerbs = {
      {"init",
       "init --serial S [--manufacturer M] [--issuer I] [--label L] [--pin P] [--so-pin P] [--retries N]\n"
       "     [--app NAME] [--container NAME]\n"
       "  Creates a plugged-in token: application NAME (default \"moranvel\") with the user PIN\n"
       "  (default 20486197), the SO PIN (default 12345678) and N retries (default 6), holding\n"
       "  container NAME (default \"LAB_USERCERT\") with a new SM2 key pair and a self-signed\n"
       "  certificate. Defaults: manufacturer \"HSIC\", issuer \"QAL Soft Token\", label \"QAL SoftToken\".",
       {"--serial"},
       {"--manufacturer", "--issuer", "--label", "--pin", "--so-pin", "--retries", "--app", "--container"}},
      {"show", "show --serial S\n  Prints the token's state: device information, plugged in or not, retries left.",
       {"--serial"}, {}},
      {"list", "list\n  Lists every token of the store, one a line.", {}, {}},
      {"plug", "plug --serial S\n  Plugs the token in: it is enumerated and can be connected.", {"--serial"}, {}},
      {"unplug", "unplug --serial S\n  Pulls the token out: it is not enumerated and cannot be connected.",
       {"--serial"}, {}},
      {"unblock",
       "unblock --serial S --pin NEW [--so-pin P] [--app NAME]\n"
       "  With the SO PIN (default 12345678): sets the user PIN to NEW and restores all retries.",
       {"--serial", "--pin"}, {"--so-pin", "--app"}},
      {"import",
       "import --serial S --key KEY.pem --cert CERT [--so-pin P] [--app NAME] [--container NAME]\n"
       "  With the SO PIN: puts an SM2 private key (PEM) and its certificate (PEM or DER) into the\n"
       "  container, replacing what it held or creating it.",
       {"--serial", "--key", "--cert"}, {"--so-pin", "--app", "--container"}},
      {"delete", "delete --serial S\n  Removes the token.", {"--serial"}, {}},
      {"verify",
       "verify --serial S --pin P [--app NAME]\n"
       "  One attempt at the user PIN; a wrong one costs a retry, as through the library.",
       {"--serial", "--pin"}, {"--app"}},
  };
  return s_vecVerbs;
}

void PrintUsage(std::ostream& out) {
  out << "usage: qal-softtoken [--store DIR] VERB [OPTIONS]\n"
         "  --store DIR  the token folder (default: $QAL_SOFTTOKEN_DIR)\n"
         "verbs (qal-softtoken VERB --help for details):\n";
  for (const auto& verb : Verbs()) out << "  " << verb.m_szName << "\n";
}

int Fail(const std::string& message, int code = 1) {
  std::cerr << "qal-softtoken: " << message << "\n";
  return code;
}

// Reads "--name value" pairs; false with a message on anything else.
bool ParseOptions(const CVerb& verb, const std::vector<std::string>& args, size_t first, Options& out,
                  std::string& strError) {
  for (size_t i = first; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (!verb.m_setRequired.count(name) && !verb.m_setOptional.count(name)) {
      strError = "unknown option \"" + name + "\" for " + verb.m_szName;
      return false;
    }
    if (i + 1 >= args.size()) {
      strError = "option " + name + " needs a value";
      return false;
    }
    if (out.count(name)) {
      strError = "option " + name + " given twice";
      return false;
    }
    out[name] = args[i + 1];
  }
  for (const auto& name : verb.m_setRequired)
    if (!out.count(name)) {
      strError = verb.m_szName + std::string(" needs ") + name;
      return false;
    }
  return true;
}

void Take(const Options& o, const char* name, std::string& target) {
  auto it = o.find(name);
  if (it != o.end()) target = it->second;
}

bool ReadFile(const std::string& path, std::string& out, std::string& strError) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    strError = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool ParseRetries(const std::string& text, uint32_t& n, std::string& strError) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || text[0] == '-' || v > 1000000) {
    strError = "--retries needs a whole number, not \"" + text + "\"";
    return false;
  }
  n = uint32_t(v);
  return true;
}

bool RunInit(qal::CTokenAdmin& admin, const Options& o, std::string& strOut, std::string& strError) {
  qal::CInitOptions init;
  Take(o, "--serial", init.m_strSerial);
  Take(o, "--manufacturer", init.m_strManufacturer);
  Take(o, "--issuer", init.m_strIssuer);
  Take(o, "--label", init.m_strLabel);
  Take(o, "--pin", init.m_strPin);
  Take(o, "--so-pin", init.m_strSoPin);
  Take(o, "--app", init.m_strApp);
  Take(o, "--container", init.m_strContainer);
  if (o.count("--retries") && !ParseRetries(o.at("--retries"), init.m_nRetries, strError)) return false;
  if (!admin.Init(init, strError)) return false;
  strOut = "created token \"" + init.m_strSerial + "\"\n";
  return true;
}

bool RunImport(qal::CTokenAdmin& admin, const Options& o, std::string& strOut, std::string& strError) {
  qal::CImportOptions imp;
  Take(o, "--serial", imp.m_strSerial);
  Take(o, "--so-pin", imp.m_strSoPin);
  Take(o, "--app", imp.m_strApp);
  Take(o, "--container", imp.m_strContainer);
  if (!ReadFile(o.at("--key"), imp.m_strKeyPem, strError) || !ReadFile(o.at("--cert"), imp.m_strCertificate, strError) ||
      !admin.Import(imp, strError))
    return false;
  strOut = "imported key and certificate into container \"" + imp.m_strContainer + "\"\n";
  return true;
}

bool Run(const std::string& verb, qal::CTokenAdmin& admin, const Options& o, std::string& strOut,
         std::string& strError) {
  std::string serial, app = qal::kDefaultApplication, pin, soPin = qal::kDefaultSoPin;
  Take(o, "--serial", serial);
  Take(o, "--app", app);
  Take(o, "--pin", pin);
  Take(o, "--so-pin", soPin);
  if (verb == "init") return RunInit(admin, o, strOut, strError);
  if (verb == "import") return RunImport(admin, o, strOut, strError);
  if (verb == "show") return admin.Show(serial, strOut, strError);
  if (verb == "list") {
    strOut = admin.List();
    return true;
  }
  if (verb == "plug" || verb == "unplug") {
    if (!admin.SetPresent(serial, verb == "plug", strError)) return false;
    strOut = "token \"" + serial + "\" " + (verb == "plug" ? "plugged in" : "unplugged") + "\n";
    return true;
  }
  if (verb == "unblock") {
    if (!admin.Unblock(serial, app, soPin, pin, strError)) return false;
    strOut = "token \"" + serial + "\" unblocked: new user PIN set, retries restored\n";
    return true;
  }
  if (verb == "delete") {
    if (!admin.Delete(serial, strError)) return false;
    strOut = "deleted token \"" + serial + "\"\n";
    return true;
  }
  return admin.Verify(serial, app, pin, strOut, strError);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string store;
  if (const char* env = std::getenv("QAL_SOFTTOKEN_DIR")) store = env;
  size_t i = 0;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
    PrintUsage(std::cout);
    return 0;
  }
  if (i < args.size() && args[i] == "--store") {
    if (i + 1 >= args.size()) return Fail("--store needs a folder", 2);
    store = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) {
    PrintUsage(std::cerr);
    return 2;
  }
  const std::string verbName = args[i++];
  const CVerb* pVerb = nullptr;
  for (const auto& verb : Verbs())
    if (verbName == verb.m_szName) pVerb = &verb;
  if (!pVerb) return Fail("unknown verb \"" + verbName + "\" (qal-softtoken --help lists them)", 2);
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
    std::cout << "usage: qal-softtoken [--store DIR] " << pVerb->m_szUsage << "\n";
    return 0;
  }
  Options options;
  std::string error, out;
  if (!ParseOptions(*pVerb, args, i, options, error)) return Fail(error, 2);
  if (store.empty()) return Fail("no token store: give --store DIR or set QAL_SOFTTOKEN_DIR", 2);
  qal::CTokenAdmin admin{qal::CTokenStore(store)};
  if (!Run(verbName, admin, options, out, error)) return Fail(error);
  std::cout << out;
  return 0;
}
