// Controller profiles: how one family of pad controllers shows a scene's colour on a pad, bright
// for the current scene and dimmed for the others, and how all its LEDs are turned off. The
// byte formats are the devices' own and are sent exactly as written here; the pauses after
// SysEx messages are part of the protocol with the devices.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtCore/QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/midi/domain/midi_output_port.h"

namespace quorvel {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// round(value × num / den) with halves away from zero, for value ≥ 0.
int roundRatio(int value, int num, int den);

class MidiControllerProfile {
 public:
  virtual ~MidiControllerProfile() = default;
  virtual QString profileName() const = 0;
  virtual bool matchesDevice(const QString& deviceName) const = 0;
  virtual QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) = 0;
  virtual QCoro::Task<void> clearAllLeds(MidiOutputPort& service) = 0;
};

class GenericProfile : public MidiControllerProfile {
 public:
  QString profileName() const override { return QStringLiteral("Generic"); }
  bool matchesDevice(const QString&) const override { return true; }
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
};

class ArturiaMinilab3Profile : public MidiControllerProfile {
 public:
  QString profileName() const override { return QStringLiteral("Arturia MiniLab 3"); }
  bool matchesDevice(const QString& deviceName) const override;
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
  static Rgb _velocityToRgb(int v);
  static std::vector<uint8_t> padColorMessage(int padId, Rgb rgb);
};

class ArturiaProfile : public MidiControllerProfile {
 public:
  QString profileName() const override { return QStringLiteral("Arturia"); }
  bool matchesDevice(const QString& deviceName) const override;
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
  static int _velocityToArturiaColor(int v, bool isCurrent);
  static std::vector<uint8_t> padColorMessage(int padId, int code);
};

class NovationLaunchpadProfile : public MidiControllerProfile {
 public:
  QString profileName() const override { return QStringLiteral("Novation Launchpad"); }
  bool matchesDevice(const QString& deviceName) const override;
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
  static int _dimColor(int v);
  static Rgb _velocityToRgb(int v, bool isCurrent);
};

class AkaiAPCProfile : public MidiControllerProfile {
 public:
  QString profileName() const override { return QStringLiteral("Akai APC"); }
  bool matchesDevice(const QString& deviceName) const override;
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
  static bool _isMk2(const std::optional<QString>& deviceName);
  static int _mapToMk2Color(int v, bool isCurrent);
  static int _mapToClassicColor(int v);
};

class NativeInstrumentsMaschineProfile : public MidiControllerProfile {
 public:
  struct _ColorRange {
    int low, high;
    const char* name;
    Rgb rgb;
  };
  QString profileName() const override { return QStringLiteral("Native Instruments Maschine"); }
  bool matchesDevice(const QString& deviceName) const override;
  QCoro::Task<void> setSceneLed(MidiOutputPort& service, int channel, int note, int color, bool isCurrent) override;
  QCoro::Task<void> clearAllLeds(MidiOutputPort& service) override;
  static const std::array<_ColorRange, 17>& colorRanges();
  static Rgb _velocityToRgb(int m);

 private:
  static QCoro::Task<void> _trySendSysExRgb(MidiOutputPort& service, int pad, Rgb rgb);
};

class MidiControllerProfiles {
 public:
  // The first profile that matches the name, in a fixed order ending with the generic one;
  // the generic profile when there is no name.
  static MidiControllerProfile& getProfileForDevice(const std::optional<QString>& deviceName);
  static const std::vector<std::unique_ptr<MidiControllerProfile>>& profiles();
};

}  // namespace quorvel
