// The independent standard controller of shared/tools/controller-emulator, on the controller
// port: started for a test and stopped again, the port free before the next test takes it.
#pragma once

#include <string>

class ControllerEmulator {
 public:
  // Starts it with its run files under dir; empty when it runs, else why it cannot run here.
  std::string Start(const std::string &dir);
  // Stops it and waits up to 10 s for the port to be free; false when it still listens.
  bool Stop();
  bool running() const { return running_; }
  // The emulator's controller process still runs (false once it crashed): when both daemons
  // lose their line at once, this tells the emulator's fault from theirs.
  bool Alive() const;

 private:
  std::string tools_, dir_;
  bool running_ = false;
};

// Something accepts connections on the controller port.
bool ControllerPortListening();
