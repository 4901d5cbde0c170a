// GetKavoKeyParam: one parameter of an opened card per call.
#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "provision/KeyParam.h"

// The fifth argument is not used.
extern "C" int KAVO_API GetKavoKeyParam(CardHandle hCard, unsigned int selector, char *out,
                                        unsigned int *outLen, int) {
    LastError = KEY_OK;
    if (out == nullptr || hCard == nullptr || outLen == nullptr) return KEY_ERR_PARAM;
    bool answered = false;
    int rc = kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::OnFailure, [&](kavo::CardCall &call) {
            answered = true;
            return provision::AnswerKeyParam(call.Devices(), &call.Card(), call.WorkSession(),
                                             selector, out, outLen);
        });
    // A card that could not be reached gets no answer either.
    if (!answered && rc != KEY_OK) *outLen = 0;
    return rc;
}
