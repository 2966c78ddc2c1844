// Component sysinfo.
namespace trel::sysinfo {}
