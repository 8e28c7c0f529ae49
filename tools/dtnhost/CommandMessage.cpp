// dtnhost message TEXT: hands one message of the parallel process to SlotReadingAction and
// shows what came of it: pop-ups, model dumps, error lines and the mailslot answer.
#include "Context.h"
#include "Host.h"
#include "Manifest.h"
#include "Report.h"

#include "OSMailslots.h"
#include "StandInRecords.h"
#include "Trace.h"
#include "ZALDTNRichClientSlotReadingAction.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

const char* const kAnswerMailslot = "ZALCapturonParallelProcessMailSlot";
const char* const kSendStep = "ZALDTNRichClientSlotReadingAction::SendDumpCurrentModelNotification";

// The error lines and the answer's result, from the lines traced since firstLine.
void PrintTraceOutcome(size_t firstLine, bool& oAnswerWritten, bool& oAnswerDue)
{
    const std::vector<dtn::trace::Line> lines = dtn::trace::Lines();
    oAnswerDue = false;
    oAnswerWritten = false;
    HRESULT answer = S_OK;
    for (size_t i = firstLine; i < lines.size(); ++i)
    {
        const dtn::trace::Line& line = lines[i];
        if (line.kind == dtn::trace::Kind::Error)
            std::printf("error line: %s\n", dtnhost::Printable(line.text).c_str());
        if (line.kind == dtn::trace::Kind::Out && line.text == kSendStep)
        {
            oAnswerDue = true;
            answer = line.hasResult ? line.result : S_OK;
        }
    }
    oAnswerWritten = oAnswerDue && SUCCEEDED(answer);
    if (!oAnswerDue)
        std::printf("answer: none (not a dump request)\n");
    else
        std::printf("answer: DumpCurrentModelDone %s -> 0x%08X\n",
                    oAnswerWritten ? "written" : "NOT written", static_cast<unsigned>(answer));
}

int RunMessage(dtnhost::Context& context)
{
    dtnhost::Report report(context);
    // The parallel process's side: read the answer, when no other reader owns the mailslot.
    dtn::os::MailslotReader reader;
    const bool reading = reader.Create(kAnswerMailslot);
    if (!reading)
        std::printf("mailslot %s: cannot be read here (another reader owns it, or its folder "
                    "is not safe)\n",
                    kAnswerMailslot);

    dtn::standin::ClearRecords();
    const size_t firstLine = dtn::trace::Lines().size();

    VEMUnicodeString message(context.text.c_str());
    std::printf("SlotReadingAction \"%s\"\n", dtnhost::Printable(message.ConvertToChar()).c_str());
    std::fflush(stdout);
    ZALDTNRichClientSlotReadingAction::SlotReadingAction(message);
    dtn::standin::FlushDialogs();

    dtnhost::PrintPopUps();
    dtnhost::PrintDumps();
    bool answerWritten = false;
    bool answerDue = false;
    PrintTraceOutcome(firstLine, answerWritten, answerDue);

    // What the tool's side received: empty when it could not be read here.
    nlohmann::json answers = nlohmann::json::array();
    if (reading)
    {
        // The answer is written before SlotReadingAction returns: what it sent is waiting.
        std::u16string received;
        bool any = false;
        while (reader.Receive(received, 0))
        {
            any = true;
            const std::string text = VEMUnicodeString::FromUTF16(received).ConvertToChar();
            answers.push_back(text);
            std::printf("received on %s: %s\n", kAnswerMailslot, dtnhost::Printable(text).c_str());
        }
        if (!any)
            std::printf("received on %s: nothing\n", kAnswerMailslot);
    }

    dtn::standin::CloseFrame();
    report.Data()["received"] = answers;
    report.Data()["message"] = context.text;
    report.Data()["popUps"] = dtnhost::PopUpsJson(dtn::standin::PopUps());
    report.Data()["modelDumps"] = dtnhost::DumpsJson(dtn::standin::ModelDumps());
    report.Data()["answerMailslotRead"] = reading;
    report.Data()["answerDue"] = answerDue;
    report.Data()["answerWritten"] = answerWritten;
    // The service has no result: its error lines and failed steps are the table's rows.
    if (answerDue && !answerWritten)
        report.Check("(answer)", true, {"DumpCurrentModelDone was not written"});
    return report.Finish();
}

void ConfigureMessage(CLI::App& command, dtnhost::Context& context)
{
    command
        .add_option("TEXT", context.text,
                    "The message, as the parallel process sends it: DumpCurrentModelBefore, "
                    "DumpCurrentModelAfter, MaxPeriodReached, RemainingSpaceTooLowWarning, "
                    "RemainingSpaceTooLowStop")
        ->required();
}

const bool registered = dtnhost::RegisterCommand(
    {"message",
     "Hand one message of the parallel process to SlotReadingAction; show the pop-ups, dumps "
     "and the mailslot answer",
     ConfigureMessage, RunMessage});

} // namespace
