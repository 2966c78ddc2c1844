/*
 * Holds the whole help text as one compile-time constant and offers it in three ways: as a view,
 * printed to standard output, and as the help command. Because nothing is built or formatted at
 * run time, the column layout of the text is kept by hand, as its own comment describes. Printing
 * goes through Print, so a failed standard output is saved in the Io and reported only when the
 * command finishes, not here. The word help and the flags -h and --help all lead to the same text
 * through the command table.
 */
#include "cli/usage.hpp"

#include "cli/output.hpp"

namespace trel::cli {

namespace {

// Descriptions start at column 48; continuation lines of a description are
// indented by 48 blanks, those of a long synopsis by 26.
constexpr std::string_view kUsage =
    "tessarn-trel — terminal client for switches, routers, servers and Raspberry Pi\n"
    "\n"
    "usage:\n"
    "  tessarn-trel                                  open the interactive interface\n"
    "  tessarn-trel version                          version, platform and config path\n"
    "  tessarn-trel devices [list] [--json]          list the inventory\n"
    "  tessarn-trel devices add --name N --host H [--user U --password-env V …]\n"
    "                          [--proto ssh|telnet|rlogin|raw] [--type network|server|pi]\n"
    "                          [--key PATH] [--category X] [--prompt REGEX] [--notes TEXT]\n"
    "  tessarn-trel devices rm NAME                  remove a device\n"
    "  tessarn-trel exec --device NAME --cmd \"…\" [--json]\n"
    "                                                run commands (repeat --cmd to sequence)\n"
    "  tessarn-trel template [list] [--json]         list templates\n"
    "  tessarn-trel template save NAME --cmd \"…\" [--category X] [--force]\n"
    "                                                create or replace a template\n"
    "  tessarn-trel template rm NAME                 delete a template\n"
    "  tessarn-trel template NAME --device NAME      run a saved template\n"
    "  tessarn-trel test --device NAME               connectivity check\n"
    "  tessarn-trel history [--limit 20] [--json]    execution log\n"
    "  tessarn-trel status [--local|--device N] [--json] [--log] [--watch SEC]\n"
    "                                                host metrics (CPU, temperature, memory,\n"
    "                                                disks, network, services); exit 0 ok,\n"
    "                                                1 warning, 2 critical — cron-friendly\n"
    "  tessarn-trel power shutdown|reboot|cancel [--in MIN] [--message TEXT] [--yes]\n"
    "                                                [--device N] power the host off safely\n"
    "  tessarn-trel services [list|status|logs|start|stop|restart|enable|disable] [--unit U]\n"
    "                                                systemd units on the monitored host\n"
    "  tessarn-trel tools [list] | tools run --tool ID [--arg VALUE] [--device N]\n"
    "                                                ping, traceroute, dns, port, sweep, arp,\n"
    "                                                route, listen, journal, storage, thermals\n"
    "  tessarn-trel net [status] [--json] [--device N]\n"
    "                                                interfaces, addresses, gateway, dns\n"
    "  tessarn-trel net scan [--iface NAME]          visible wi-fi networks with signal\n"
    "  tessarn-trel net connect SSID [--wifi-password-env WIFI_PW] [--iface NAME] [--hidden]\n"
    "                                                join a network (needs sudo on the host)\n"
    "  tessarn-trel net disconnect [--iface NAME]    drop the current association\n"
    "  tessarn-trel net forget SSID                  delete a saved profile\n"
    "  tessarn-trel net radio on|off                 turn the wireless radio on or off\n"
    "  tessarn-trel net renew --iface NAME           re-apply the profile, renew DHCP\n"
    "  tessarn-trel net ip --iface NAME [--address 192.168.1.50/24 --gateway G --dns D]\n"
    "                                                static address, or back to DHCP\n"
    "  tessarn-trel doctor [--json] [--shell=false]  check terminal, config, shell, sudo\n"
    "                                                and network — run this first on a new box\n"
    "  tessarn-trel frame --themes                   the theme gallery as JSON (name,\n"
    "                                                description and its real colours)\n"
    "  tessarn-trel frame --screen NAME [--theme T] [--icons I] [--width N --height N]\n"
    "                                                render one screen headlessly (no terminal\n"
    "                                                needed) — live metrics by default, --demo\n"
    "                                                for sample data; ideal for reports\n"
    "                                                screens: dashboard, devices, terminal,\n"
    "                                                shell, system, network, services, tools,\n"
    "                                                templates, batch, history, settings\n"
    "  tessarn-trel bench                            performance report\n"
    "  tessarn-trel selftest                         render every screen headlessly\n"
    "\n"
    "targeting a device without saving it:\n"
    "  tessarn-trel exec --host 192.168.1.6 --user master --password-env PI_PW --cmd \"uname -a\"\n"
    "\n"
    "global:\n"
    "  -c, --config DIR    use this config directory instead of the default\n"
    "      --timeout SEC   command timeout (default from settings)\n"
    "      --color MODE    auto | always | 16 | 256 | truecolor | never\n"
    "      --icons MODE    auto | unicode | ascii   (ascii on a Linux console)\n"
    "      --no-color      same as --color never\n";

}  // namespace

// The view points into the static constant, so it stays valid for the whole run.
std::string_view UsageText() { return kUsage; }

// The result of Print is dropped because a write failure is already saved in io.out_errno for
// FinishOutput. Start-up also calls this after an unknown command word; the error line goes to the
// error stream, but this text goes to standard output.
void usage(Io& io) { Print(io, kUsage); }

// Ignores the store and any further words, so "help exec" prints the same full text. It returns 0
// even when the write failed, because FinishOutput later turns a saved write failure into status
// 1.
int CmdHelp(config::Store&, const Words&, Io& io) {
  usage(io);
  return 0;
}

}  // namespace trel::cli
