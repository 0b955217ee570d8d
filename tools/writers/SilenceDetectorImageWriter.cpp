/*
 * Converts silence detector models between plain structures and the byte image that
 * SilenceDetectorImage reads. The writer checks the whole model before it allocates the image,
 * then puts down the header fields and after them the components, model by model. The reader has
 * SilenceDetectorImage::Validate check the bytes first and then walks the components in the same
 * order. Both sides rely on one component layout, so a change to it has to be made in both.
 */
#include "writers/SilenceDetectorImageWriter.h"

#include <cmath>
#include <cstring>

#include "Image/SilenceDetectorImage.h"
#include "engine/Exception.h"

namespace zento {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The three-model type stores four mixtures, the last of them unscored. Any other type value
// counts as two models, so an unknown type is not refused here.
size_t ExpectedModels(int32_t modelType) {
  return modelType == SilenceDetectorImage::kThreeModelType ? 4 : 2;
}

// memcpy lets a value go to any offset without an aligned pointer. Bounds are not checked: the
// image must already reach offset + sizeof value.
template <class T>
void Put(std::vector<uint8_t> &image, size_t offset, const T &value) {
  memcpy(image.data() + offset, &value, sizeof value);
}

}  // namespace

// Sums in double and narrows once at the end. Precisions have to be above 0 because the logarithm
// of each is taken. A single precision of 0.25 gives 1.838 + 1.386 = 3.224.
float SilenceDetectorConstant(const std::vector<float> &precision) {
  double g = static_cast<double>(precision.size()) * std::log(kTwoPi);
  for (float p : precision) g -= std::log(static_cast<double>(p));
  return static_cast<float>(g);
}

SilenceDetectorModel MakeSmallSilenceDetectorModel(int32_t dimension, int32_t components,
                                                   int32_t modelType) {
  if (dimension < 1 || components < 1) {
    ZENTO_RAISE(Tools, "Silence detector model needs a dimension and components");
  }
  SilenceDetectorModel model;
  model.modelType = modelType;
  // Energy levels of silence, speech, second non-speech model, unused model.
  const float energy[4] = {8.0f, 16.0f, 12.0f, 8.0f};
  for (size_t m = 0; m < ExpectedModels(modelType); ++m) {
    SilenceDetectorMixture mixture;
    for (int32_t k = 0; k < components; ++k) {
      SilenceDetectorComponent c;
      for (int32_t i = 0; i < dimension; ++i) {
        const float spread = 0.5f * static_cast<float>(k);
        // With two components, silence gets energy means 8.0 and 8.5 and other means 0.0 and -0.5;
        // speech gets 16.0 and 16.5, and 0.5 and 0.0. The spread keeps the components of a mixture
        // apart.
        c.mean.push_back(i == 0 ? energy[m] + spread : (m == 1 ? 0.5f : 0.0f) - spread);
        c.precision.push_back(i == 0 ? 0.25f : 1.0f);
      }
      c.constant = SilenceDetectorConstant(c.precision);
      c.weight = 1.0f / static_cast<float>(components);
      mixture.push_back(std::move(c));
    }
    model.models.push_back(std::move(mixture));
  }
  return model;
}

std::vector<uint8_t> WriteSilenceDetectorImage(const SilenceDetectorModel &model) {
  if (model.models.size() != ExpectedModels(model.modelType)) {
    ZENTO_RAISE(Tools, "Silence detector model count does not suit its model type");
  }
  // The count check above leaves at least two models, so models[0] exists. Its first component
  // sets the sizes that the others must match.
  if (model.models[0].empty()) ZENTO_RAISE(Tools, "Silence detector model without components");
  const size_t components = model.models[0].size();
  const size_t dimension = model.models[0][0].mean.size();
  for (const SilenceDetectorMixture &mixture : model.models) {
    if (mixture.size() != components) {
      ZENTO_RAISE(Tools, "Silence detector models of different sizes");
    }
    for (const SilenceDetectorComponent &c : mixture) {
      if (c.mean.size() != dimension || c.precision.size() != dimension) {
        ZENTO_RAISE(Tools, "Silence detector component of another dimension");
      }
    }
  }
  if (model.header.size() > 32) ZENTO_RAISE(Tools, "Silence detector header over 32 bytes");
  // Components are read back through float pointers, hence the multiple of 4. The lower bound also
  // rules out a negative offset before the casts to size_t below.
  if (model.dataOffset < static_cast<int32_t>(SilenceDetectorImage::kHeaderSize) ||
      model.dataOffset % 4 != 0) {
    ZENTO_RAISE_VALUE(Tools, "Silence detector data offset inside the header or unaligned (",
                      model.dataOffset);
  }

  const size_t stride = 2 * dimension + 2;
  // The vector starts out zeroed, so header padding and gap need no writing. Offset 52, two
  // models, one component and D = 1 give 52 + 2 * 1 * 4 * 4 = 84 bytes.
  std::vector<uint8_t> image(static_cast<size_t>(model.dataOffset) +
                             model.models.size() * components * stride * sizeof(float));
  memcpy(image.data(), model.header.data(), model.header.size());
  Put(image, offsetof(SilenceDetectorImageLayout, modelType), model.modelType);
  Put(image, offsetof(SilenceDetectorImageLayout, dimension), static_cast<int32_t>(dimension));
  Put(image, offsetof(SilenceDetectorImageLayout, components), static_cast<int32_t>(components));
  Put(image, offsetof(SilenceDetectorImageLayout, reserved), model.reserved);
  Put(image, offsetof(SilenceDetectorImageLayout, dataOffset), model.dataOffset);
  size_t at = static_cast<size_t>(model.dataOffset);
  for (const SilenceDetectorMixture &mixture : model.models) {
    for (const SilenceDetectorComponent &c : mixture) {
      memcpy(image.data() + at, c.mean.data(), dimension * sizeof(float));
      at += dimension * sizeof(float);
      memcpy(image.data() + at, c.precision.data(), dimension * sizeof(float));
      at += dimension * sizeof(float);
      Put(image, at, c.constant);
      Put(image, at + sizeof(float), c.weight);
      at += 2 * sizeof(float);
    }
  }
  return image;
}

SilenceDetectorModel ReadSilenceDetectorImage(const uint8_t *data, size_t size) {
  const SilenceDetectorImage view = SilenceDetectorImage::Validate(data, size, ModuleCode::Tools);
  SilenceDetectorModel model;
  const char *header = view.Layout().header;
  // A header of full length leaves no room for a terminating zero, so the text is measured from
  // the end of the field and assigned by length.
  size_t length = sizeof view.Layout().header;
  while (length > 0 && header[length - 1] == '\0') --length;
  model.header.assign(header, length);
  model.modelType = view.ModelType();
  model.reserved = view.Reserved();
  model.dataOffset = view.Layout().dataOffset;
  const size_t dimension = static_cast<size_t>(view.Dimension());
  for (int32_t m = 0; m < view.ModelCount(); ++m) {
    SilenceDetectorMixture mixture;
    for (int32_t k = 0; k < view.Components(); ++k) {
      const float *p = view.Component(m, k);
      SilenceDetectorComponent c;
      c.mean.assign(p, p + dimension);
      c.precision.assign(p + dimension, p + 2 * dimension);
      c.constant = p[2 * dimension];
      c.weight = p[2 * dimension + 1];
      mixture.push_back(std::move(c));
    }
    model.models.push_back(std::move(mixture));
  }
  return model;
}

}  // namespace zento
