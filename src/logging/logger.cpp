// placeholder until the logger lands
namespace folian::logging {}
