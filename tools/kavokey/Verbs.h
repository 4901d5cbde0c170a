// The verbs of kavokey, one group a file; VerbTable.cpp lists them.
#pragma once

#include "Cli.h"

namespace kavokey {

// token_verbs.cpp
int CardsVerb(const Args &args, const Reporter &report);
int OpenVerb(const Args &args, const Reporter &report);
// login_verbs.cpp
int LoginVerb(const Args &args, const Reporter &report);
// Finding nobody logged in counts as success, so a script may call it without asking for the state
// first.
int LogoutVerb(const Args &args, const Reporter &report);
// The exit status carries the answer: a state read without error still gives kExitFailure when the
// user is not logged in.
int LoginStateVerb(const Args &args, const Reporter &report);
// Accepts exactly "user" or "so". ChangePinVerb depends on it, because it takes whatever is not
// "so" as the user PIN.
bool CheckChangePin(const Args &args, std::string &error);
// Reads the current PIN before the new one, so with --stdin the lines must come in that order.
int ChangePinVerb(const Args &args, const Reporter &report);
// Reads the SO PIN first and the new user PIN second, and opens the token before either.
int UnlockVerb(const Args &args, const Reporter &report);
// files_verbs.cpp
int FilesVerb(const Args &args, const Reporter &report);
bool CheckFileCreate(const Args &args, std::string &error);
int FileCreateVerb(const Args &args, const Reporter &report);
int FileWriteVerb(const Args &args, const Reporter &report);
int FileReadVerb(const Args &args, const Reporter &report);
int FileDeleteVerb(const Args &args, const Reporter &report);
// provision_verbs.cpp
int InitTokenVerb(const Args &args, const Reporter &report);
int BlankVerb(const Args &args, const Reporter &report);
int ParamsVerb(const Args &args, const Reporter &report);
// keys_verbs.cpp
bool CheckImportRsa(const Args &args, std::string &error);
int ImportCertVerb(const Args &args, const Reporter &report);
int ImportPfxVerb(const Args &args, const Reporter &report);
int ImportPubKeyVerb(const Args &args, const Reporter &report);
int ImportPriKeyVerb(const Args &args, const Reporter &report);
int ImportRsaVerb(const Args &args, const Reporter &report);
int ExportPubKeyVerb(const Args &args, const Reporter &report);
// crypto_verbs.cpp
bool CheckSymVerb(const Args &args, std::string &error);
int EncryptVerb(const Args &args, const Reporter &report);
int DecryptVerb(const Args &args, const Reporter &report);
int ImportSymKeyVerb(const Args &args, const Reporter &report);
int SymEncryptVerb(const Args &args, const Reporter &report);
int SymDecryptVerb(const Args &args, const Reporter &report);
// trace_verbs.cpp
int TraceVerb(const Args &args, const Reporter &report);

}  // namespace kavokey
