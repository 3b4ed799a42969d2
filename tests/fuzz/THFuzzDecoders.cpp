#include "THFuzzDecoders.h"

#include "download/THPelagicDecoders.h"
#include "parsers/THParserAtom2.h"
#include "parsers/THParserAtom2Models.h"
#include "parsers/THParserDeepsix.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserG2.h"
#include "parsers/THParserGenius.h"
#include "parsers/THParserGoa.h"
#include "parsers/THParserIconHD.h"
#include "parsers/THParserShearwater.h"
#include "parsers/THParserShearwaterPNF.h"

#include <QStringList>

#include <array>
#include <vector>

namespace THFuzz {

namespace {

constexpr std::array<const char *, 1> kNoModels = {""};
constexpr std::array<const char *, 12> kG2Models = {
    "G2",       "Galileo 3", "G2 HUD",  "Aladin Sport Matrix", "Aladin Square", "Aladin A1", "Aladin A2",
    "Meridian", "Mantis 2",  "Chromis", "Luna 2.0 AI",         "Other"};
constexpr std::array<const char *, 6> kIconHDModels = {"Icon HD", "Icon HD Net Ready", "Quad Air",
                                                       "Smart",   "Smart Air",         "Smart Apnea"};
constexpr std::array<const char *, 2> kF10Models = {"F10", "F11"};
constexpr std::array<const char *, 7> kVeo250Models = {"Veo 250", "Veo 200",         "React Pro", "React Pro White",
                                                       "DG01",    "Insight (Older)", "Other"};
constexpr std::array<const char *, 2> kVTProModels = {"VT Pro", "A500 AI"};

// The Atom 2 rows by name (the last, nameless row takes any other name).
const std::vector<const char *> &atom2Models()
{
    static const std::vector<const char *> names = [] {
        std::vector<const char *> list;
        for (const THAtom2::Model &model : THAtom2::models())
            list.push_back(model.name ? model.name : "Other");
        return list;
    }();
    return names;
}

template <THDecodedDive (*Decode)(const QByteArray &, const THDecodeContext &), const auto &Models>
THDecodedDive parserDecoder(const QByteArray &input)
{
    if (input.isEmpty())
        return THDecodedDive();
    return Decode(input.mid(1), contextFor(quint8(input.at(0)), Models));
}

THDecodedDive atom2(const QByteArray &input)
{
    if (input.isEmpty())
        return THDecodedDive();
    return THParserAtom2::decode(input.mid(1), contextFor(quint8(input.at(0)), atom2Models()));
}

template <THPelagic::DecodedDive (*Decode)(const QByteArray &, const QString &), const auto &Models>
THDecodedDive pelagicDecoder(const QByteArray &input)
{
    if (input.isEmpty())
        return THDecodedDive();
    const QByteArray dive = input.mid(1);
    const THDecodeContext context = contextFor(quint8(input.at(0)), Models);
    const THPelagic::DecodedDive decoded = Decode(dive, context.device);
    if (decoded.status != THPelagic::DecodeStatus::Decoded)
        return THDecodedDive().failWithoutMessage();
    return THPelagic::toDecodedDive(decoded, dive, QTimeZone::utc());
}

// The output figures: what one byte of each format can stand for at most.
// - Goa: a 2-byte time step of a free dive adds two surface samples besides its record.
// - Deep Six: a 6-byte depth record is one sample.
// - G2: a 1-byte time record emits up to 15 samples; bookmarks are at most one event a sample.
// - EON Steel: a record of a group is one sample (a few bytes each) and at most one event; tank
//   rows follow the gas switches, one per switch record.
// - Icon HD: a 14-byte Smart Apnea record stands for up to a day of one-second surface samples
//   (86,400), so a session's records carry at most about 6,200 samples a byte.
// - Genius: a record (34 bytes at least) is one sample and at most two events.
// - Atom 2: a 16-byte surface record of up to 99:59 at 2-second intervals is 3,000 samples.
// - Shearwater: a 9-bit code may stand for 255 zero bytes, but only non-zero 32-byte samples
//   count; a sample needs at least one literal code.
// - Pelagic: F10 one sample per 2 bytes, Veo 250 and VT Pro one per 8-byte record.
const Decoder kDecoders[] = {
    {"goa", 2, parserDecoder<&THParserGoa::decode, kNoModels>},
    {"deepsix", 1, parserDecoder<&THParserDeepsix::decode, kNoModels>},
    {"g2", 16, parserDecoder<&THParserG2::decode, kG2Models>},
    {"eonsteel", 2, parserDecoder<&THParserEON::decode, kNoModels>},
    {"iconhd", 6200, parserDecoder<&THParserIconHD::decode, kIconHDModels>},
    {"genius", 1, parserDecoder<&THParserGenius::decode, kNoModels>},
    {"atom2", 200, atom2},
    {"shearwater_rle", 8, parserDecoder<&THParserShearwater::decode, kNoModels>},
    {"shearwater_pnf", 8, parserDecoder<&THParserShearwaterPNF::decode, kNoModels>},
    {"pelagic_f10", 1, pelagicDecoder<&THPelagic::decodeF10, kF10Models>},
    {"pelagic_veo250", 1, pelagicDecoder<&THPelagic::decodeVeo250, kVeo250Models>},
    {"pelagic_vtpro", 1, pelagicDecoder<&THPelagic::decodeVTPro, kVTProModels>},
};

}

THDecodeContext contextFor(quint8 selector, std::span<const char *const> models)
{
    THDecodeContext context;
    context.manufacturer = QStringLiteral("Fuzz");
    context.device = QString::fromLatin1(models[size_t(selector & 0x3F) % models.size()]);
    context.serial = QStringLiteral("1234");
    context.referenceYear = 2024;
    context.preferBottomTime = (selector & 0x40) != 0;
    context.units = (selector & 0x80) ? 1 : 0;
    return context;
}

std::span<const Decoder> decoders()
{
    return kDecoders;
}

const Decoder *decoderNamed(const QString &name)
{
    for (const Decoder &decoder : kDecoders)
        if (name == QLatin1String(decoder.name))
            return &decoder;
    return nullptr;
}

}
