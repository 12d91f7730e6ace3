/// Electronics noise as one mean amplitude spectrum per plane.
///
/// amplitudes(plane, n, tick) gives, for k = 0 .. n/2, the mean modulus a_k of
/// bin k of the unnormalised DFT of n samples of the plane's noise, in frame
/// units (mV). Noise drawn with Rayleigh moduli of these means and uniform
/// phases has the expected mean square per sample
///     <x^2> = 4 / (pi n^2) * sum_{k=0}^{n-1} a_k^2,   a_{n-k} = a_k,
/// which rms() returns the square root of.
///
/// Two sources:
/// - shaped(): white noise through the CR-RC^4 shaper of ColdElecResponse with
///   the given peaking time, that is the moduli of the DFT of the response
///   sampled at the tick over n samples, scaled so that rms() is the plane's RMS.
/// - from_file(): spectra measured at some length, read from a JSON file
///   (format in the README). For another length n a spectrum is interpolated
///   linearly in frequency and scaled by sqrt(n / length), which keeps the RMS of
///   stationary noise; the tick must be the file's.
#ifndef TARVEL_NOISEMODEL_H
#define TARVEL_NOISEMODEL_H

#include <string>
#include <vector>

namespace Tarvel {

class NoiseModel {
public:
    /// rms: per plane, in mV (each > 0); shaping: the peaking time (> 0).
    static NoiseModel shaped(std::vector<double> rms, double shaping);
    /// Spectra of a noise file, gzip-compressed or not. Raises IOError when the
    /// file cannot be read, ValueError naming the file and the plane entry when
    /// it is malformed.
    static NoiseModel from_file(const std::string& path);

    /// Planes 0 .. nplanes() - 1 have a spectrum.
    int nplanes() const;
    /// The n / 2 + 1 mean moduli of the plane for n samples of this tick.
    /// Raises ValueError for a plane without a spectrum, and for a file
    /// spectrum measured at another tick.
    std::vector<double> amplitudes(int plane, int n, double tick) const;

    /// Expected RMS of n samples of noise drawn from the half spectrum half.
    static double rms(const std::vector<double>& half, int n);

private:
    struct Measured {
        double tick = 0;
        int nticks = 0;
        std::vector<double> amplitudes;  ///< nticks / 2 + 1 of them
    };

    std::vector<double> shaped_amplitudes(int plane, int n, double tick) const;
    std::vector<double> measured_amplitudes(int plane, int n, double tick) const;

    std::string m_origin;  ///< the file, for messages; empty for the shaped model
    std::vector<double> m_rms;
    double m_shaping = 0;
    std::vector<Measured> m_measured;
};

}  // namespace Tarvel

#endif
