// template (templates): list, save, remove and run named command lists.
#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/cmd_template.hpp"
#include "cli/commands.hpp"
#include "cli/devtarget.hpp"
#include "cli/outcome.hpp"
#include "cli/output.hpp"
#include "sshx/sequence.hpp"

namespace trel::cli {
namespace {

// Shows a template's commands on one line separated by " ;; "; an empty list gives an empty
// string.
std::string joinCommands(const std::vector<std::string>& commands) {
  std::string out;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) out += " ;; ";
    out += commands[i];
  }
  return out;
}

// Flags are parsed even for a plain listing, so an unknown flag ends the command with the parser's
// status.
int listTemplates(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("template list");
  bool* json = flags.Bool("json", false, "print one JSON object per template");
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) return parsed.exit_status;

  const std::vector<config::Template> templates = store.Templates();
  if (*json) {
    for (const config::Template& t : templates) {
      base::JsonWriter w;
      w.BeginObject();
      w.Member("category", t.Category);
      w.Key("commands");
      w.StringList(t.Commands, t.CommandsSet);
      w.Member("name", t.Name);
      w.EndObject();
      PrintJSON(io, w);
    }
    return 0;
  }
  if (templates.empty()) {
    Print(io,
          "no templates saved yet — add one with: tessarn-trel template save NAME --cmd \"…\"\n");
    return 0;
  }
  std::string out;
  for (const config::Template& t : templates) {
    out += base::PadRight(base::QuoteIfControl(t.Name), 20) + " " +
           base::PadRight(t.Category.empty() ? "—" : base::QuoteIfControl(t.Category), 14) + " " +
           std::to_string(t.Commands.size()) + " command(s): " + base::QuoteIfControl(joinCommands(t.Commands)) +
           "\n";
  }
  Print(io, out);
  return 0;
}

// A failed deletion is reported as the store returned it. On success the name is echoed unquoted.
int removeTemplate(config::Store& store, const std::string& name, Io& io) {
  if (base::Status st = store.DeleteTemplate(name); !st.ok()) return Fail(io, st.error());
  Print(io, "removed template " + name + "\n");
  return 0;
}

// words.front() is the template name; CmdTemplate only calls here with a non-empty word list.
int runTemplate(config::Store& store, const Words& words, Io& io) {
  std::optional<config::Template> tpl = store.FindTemplate(words.front());
  if (!tpl) return Fail(io, "no template named " + base::Quote(words.front()));

  // --cmd is one of the target flags; a template run ignores it.
  base::FlagSet flags("template");
  // The words after the name go to targetFromFlags, which supplies both the device and the
  // timeout.
  TargetOutcome target =
      targetFromFlags(store, flags, Words(words.begin() + 1, words.end()), io);
  if (!target.Target) return target.ExitStatus;
  const config::Device& device = target.Target->Device;

  sshx::SequenceReturn r = sshx::RunSequence(device, tpl->Commands, target.Target->Timeout);
  bool failed = false;
  const std::string source = "template:" + tpl->Name;
  // Results pair with commands by index and stop at the shorter list, so a sequence that ended
  // early prints and records only the commands it reached.
  for (size_t i = 0; i < r.Results.size() && i < tpl->Commands.size(); ++i) {
    printResult(io, device, tpl->Commands[i], r.Results[i]);
    // Any status other than "ok" marks the run failed, but the remaining results are still printed
    // and recorded.
    if (r.Results[i].Status != "ok") failed = true;
    recordResult(store, device, tpl->Commands[i], source, r.Results[i]);
  }
  // A sequence-level error is reported after the per-command output and also forces exit status 1.
  if (r.Err) {
    Fail(io, *r.Err);
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace

// No words or a leading flag lists templates. "save"/"add" saves, "rm"/"remove"/"delete" with a
// name removes, and "list" lists. Any other word is a template to run, so "rm" alone runs a
// template named rm.
int CmdTemplate(config::Store& store, const Words& words, Io& io) {
  if (words.empty()) return listTemplates(store, words, io);
  const std::string& first = words.front();
  if (first == "save" || first == "add") {
    return CmdTemplateSave(store, Words(words.begin() + 1, words.end()), io);
  }
  if ((first == "rm" || first == "remove" || first == "delete") && words.size() >= 2) {
    return removeTemplate(store, words[1], io);
  }
  if (first == "list") return listTemplates(store, Words(words.begin() + 1, words.end()), io);
  if (base::HasPrefix(first, "-")) return listTemplates(store, words, io);
  return runTemplate(store, words, io);
}

}  // namespace trel::cli
