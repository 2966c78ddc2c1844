// template save (add): create or replace a named command list.
#include "base/flagset.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/cmd_template.hpp"
#include "cli/output.hpp"

namespace trel::cli {

// Leading words that are not flags (an empty word counts as one) go behind
// the rest, so that "save NAME --cmd X" still parses its flags.
Words leadFlagsFirst(const Words& words) {
  size_t lead = 0;
  while (lead < words.size() && !base::HasPrefix(words[lead], "-")) ++lead;
  Words out(words.begin() + static_cast<std::ptrdiff_t>(lead), words.end());
  out.insert(out.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(lead));
  return out;
}

int CmdTemplateSave(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("template save");
  std::string* category = flags.String("category", "", "category label");
  bool* force = flags.Bool("force", false, "overwrite an existing template with the same name");
  std::vector<std::string>* cmds = flags.Strings("cmd", "command to save (repeatable)");
  const base::FlagSet::Outcome parsed = flags.Parse(leadFlagsFirst(words), io.err);
  if (!parsed.proceed) return parsed.exit_status;

  if (flags.Args().empty()) {
    return Fail(io,
                "usage: tessarn-trel template save NAME --cmd \"…\" [--cmd \"…\"] [--category X]");
  }
  if (cmds->empty()) return Fail(io, "pass at least one --cmd");
  const std::string& name = flags.Args().front();
  if (!*force && store.FindTemplate(name)) {
    return Fail(io, "template " + base::Quote(name) + " exists — pass --force to replace it");
  }
  config::Template t;
  t.Name = name;
  t.Category = *category;
  t.Commands = *cmds;
  if (base::Status st = store.UpsertTemplate(t); !st.ok()) return Fail(io, st.error());
  Print(io, "saved template " + name + " (" + std::to_string(cmds->size()) + " command(s))\n");
  return 0;
}

}  // namespace trel::cli
