// Component config.
namespace trel::config {}
