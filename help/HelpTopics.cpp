/*
 * Holds the help window's five topic texts, each built by its own function, and the two text
 * operations used on them. HelpTopics pairs each text with its label name, its title and, for
 * three topics, a Linux note, in a static array that is built on the first call and shared
 * afterwards. The window lists the topics in array order. Shown joins a topic's text and note for
 * display, and BreakForPrinting rewraps long lines before a text goes to the printer. Line ends
 * are CR LF throughout, and both operations rely on that.
 */
#include "help/HelpTopics.h"

namespace tavrin::help {

namespace {

// The text is hard-wrapped into short lines, and this topic has an empty Linux note, so Shown
// returns it unchanged.
std::string AdministratorAccount() {
  return "You create an Administrator Account by following these instructions.\r\n"
         "\r\n"
         "1. Press F2 to Maintain Users.\r\n"
         "\r\n"
         "2. Click on Add User.\r\n"
         "\r\n"
         "3. Enter the username and password combination that\r\n"
         "   you want for this user.\r\n"
         "\r\n"
         "4. Click on the 'Admin' radio button.\r\n"
         "\r\n"
         "5. Click on 'Save & Exit'.\r\n"
         "\r\n"
         "That's it.  Enter users the same way, just be\r\n"
         "sure to click the 'User' radio button instead\r\n"
         "of the 'Admin' radio button.";
}

std::string MasterAdminPassword() {
  return "The Master Admin Password can be used with the Username \"Admin\" to access your "
         "system.\r\n"
         "\r\n"
         "The Master Admin Password is set and changed in the System Preferences menu.\r\n"
         "\r\n"
         "You can access the System Preferences menu from the Administrator Menu.";
}

std::string RunAtStartup() {
  return "Tavrin can run at startup by clicking the \"Run Tavrin at Startup\" option on the "
         "System Preferences menu.\r\n"
         "\r\n"
         "The System Preferences menu is accessed from the Administrator Menu.\r\n"
         "\r\n"
         "Tavrin will start when Windows restarts.  A Master Admin Password must be enabled "
         "in order to enable this feature.  This will prevent an Administrator from being "
         "denied access due to a database error.\r\n"
         "\r\n"
         "Read the help message on setting a Master Admin Password for more information.";
}

// Kept apart from RunAtStartup because that text speaks of Windows; Shown appends this one under
// its own heading.
std::string RunAtStartupOnLinux() {
  return "The option writes the autostart entry tv.desktop (into /etc/xdg/autostart when this "
         "account may write there, else into ~/.config/autostart): the watchdog tvsvc starts "
         "with the desktop session and starts Tavrin.";
}

// Ends with two CR LF pairs. Shown strips both before it appends the Linux note, so the note still
// follows exactly one empty line. Its long middle lines run past 150 characters and are the ones
// BreakForPrinting splits.
std::string DatabasePath() {
  return "The default path for the Tavrin database files is the Tavrin program directory.\r\n"
         "\r\n"
         "You can change the path by copying all the .dat files to any folder you choose and "
         "updating the path location in Tavrin.\r\n"
         "\r\n"
         "After you move the .dat files, choose Change Database Path from the System "
         "Preferences menu in Tavrin.  The System Preferences menu is in the Administrator "
         "menu.  Once you have clicked Change Database Path, you just browse to the path "
         "where you copied the .dat files and click Set Database Path.\r\n"
         "\r\n";
}

std::string DatabasePathOnLinux() {
  return "The program directory is the folder of the Tavrin program (or TAVRIN_PROGRAM_FOLDER). "
         "The drive list of Change Database Path offers the mounted file systems: the root, "
         "your home folder, removable media and network mounts; open the folder with a "
         "double-click before you click Set Database Path.";
}

// Every line here stays well under 150 characters, so BreakForPrinting passes this text through
// unchanged.
std::string Network() {
  return "Tavrin can be configured to work across a network rather easily.\r\n"
         "\r\n"
         "Each computer you wish to protect with Tavrin MUST have a copy of Tavrin installed "
         "on it.\r\n"
         "Follow the steps below to configure your system.\r\n"
         "\r\n"
         "1. Determine which computer you want to use as the\r\n"
         "   Server.  The Server should be a computer that is\r\n"
         "   on all the time to allow the other computers which\r\n"
         "   are running Tavrin to access the database.\r\n"
         "\r\n"
         "2. Make sure the drive containing the Tavrin\r\n"
         "   database files is shared.  By default, the\r\n"
         "   database files are in the Tavrin program\r\n"
         "   directory.  You can move the Tavrin database\r\n"
         "   files to whichever folder or drive you want.  See the\r\n"
         "   help topic Change Database Path for more\r\n"
         "   information on this.\r\n"
         "\r\n"
         "3. Map the network drive that contains the\r\n"
         "   database files on each of the computers you want\r\n"
         "   protected.  Consult the Windows help for\r\n"
         "   information on this.\r\n"
         "\r\n"
         "4. Change the database path in Tavrin for each\r\n"
         "   computer on the network.  The database path for\r\n"
         "   each computer should be the same path as the\r\n"
         "   server's database path.\r\n"
         "\r\n"
         "That should be it. Remember to keep the server\r\n"
         "turned on so the different computers can access\r\n"
         "the database.\r\n"
         "\r\n"
         "The workstations will remain unlocked for three\r\n"
         "minutes if the connection to the database is\r\n"
         "lost to allow for the server to be restarted.\r\n"
         "After three minutes without access to the\r\n"
         "database, the users will be logged off and the\r\n"
         "workstations will lock.\r\n"
         "\r\n";
}

std::string NetworkOnLinux() {
  return "Share the folder from the server with SSH (sshfs) or NFS and mount it at the same "
         "place on every computer, for example: sshfs -o direct_io,dir_cache=no,attr_timeout=0,"
         "entry_timeout=0,negative_timeout=0 server:/srv/tavrin /mnt/tavrin. Every computer needs "
         "the same TableKey and SettingsKey in its tavrin.conf.";
}

}  // namespace

// The function-local static is built once, on the first call, so every caller gets the same array
// and the texts are assembled only once. The order here is the order the window lists them in, not
// the order of the numbers in the label names.
const std::array<HelpTopic, 5>& HelpTopics() {
  static const std::array<HelpTopic, 5> topics = {{
      {"lblTopic5", "How do I create an Administrator Account?", AdministratorAccount(), ""},
      {"lblTopic2", "How do I set the Master Admin Password?", MasterAdminPassword(), ""},
      {"lblTopic1", "How do I make Tavrin run at startup?", RunAtStartup(), RunAtStartupOnLinux()},
      {"lbltopic4", "How do I change the Tavrin database path?", DatabasePath(),
       DatabasePathOnLinux()},
      {"lblTopic3", "How can I configure Tavrin to work across a network?", Network(),
       NetworkOnLinux()},
  }};
  return topics;
}

std::string HelpTopic::Shown() const {
  // A topic with no note is shown exactly as written.
  if (linuxNote.empty()) return text;
  // Set apart from the text by an empty line, whether the text ends with a line end or not.
  std::string shown = text;
  // The loop strips every trailing CR LF pair, not just one. Without it, DatabasePath, which ends
  // with two, would leave three empty lines before the heading instead of one.
  while (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
    shown.resize(shown.size() - 2);
  return shown + "\r\n\r\n-- On Linux --\r\n" + linuxNote;
}

std::string BreakForPrinting(std::string_view text) {
  std::string printed;
  // Each break swaps one character for two, so the output grows by one byte per break. Breaks come
  // at most once per 151 characters, so an extra hundredth of the size covers them.
  printed.reserve(text.size() + text.size() / 100);
  // Counts the characters since the last line end or break, the current one included.
  int counter = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    ++counter;
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    const char before = at > 0 ? text[at - 1] : '\0';
    // The check applies once the line has passed 150 characters. A blank, or any character with a
    // blank on each side, is dropped and replaced by CR LF. No break is made just before a CR or
    // LF, which would leave an empty line. Example: in a 200-character line with a blank at every
    // tenth character, counter reaches 151 at character 151. The blank at character 160 becomes
    // the break, and the last 40 characters start the next line.
    if (counter > 150 && next != '\r' && next != '\n' &&
        (c == ' ' || (before == ' ' && next == ' '))) {
      printed += "\r\n";
      counter = 0;
      continue;
    }
    // A line end already in the text resets the count, so text that is already in short lines
    // passes through unchanged.
    if (c == '\r' || c == '\n') counter = 0;
    printed.push_back(c);
  }
  return printed;
}

}  // namespace tavrin::help
