// The component base and the table of the classes a description may name.
#include "Internal.h"

namespace forms {
namespace {

template <class T>
std::unique_ptr<Component> Make() {
  return std::make_unique<T>();
}

// The classes a description may name: one line each.
std::map<std::string, ComponentFactory>& ComponentClasses() {
  static std::map<std::string, ComponentFactory> classes = {
      {"TImage", &Make<Image>},       {"TLabel", &Make<Label>}, {"TPNGButton", &Make<PngButton>},
      {"TPanel", &Make<Panel>},       {"TMemo", &Make<Memo>},   {"TComboBox", &Make<ComboBox>},
      {"TTrackBar", &Make<TrackBar>}, {"TTimer", &Make<Timer>}, {"TXPManifest", &Make<XPManifest>},
  };
  return classes;
}

}  // namespace

void RegisterComponentClass(const std::string& class_name, ComponentFactory make) {
  ComponentClasses()[class_name] = make;
}

std::unique_ptr<Component> detail::MakeComponent(const std::string& class_name) {
  const auto& classes = ComponentClasses();
  const auto found = classes.find(class_name);
  return found != classes.end() ? found->second() : nullptr;
}

void Component::Join(detail::Surface& surface, const std::string& name) {
  name_ = name;
  form_ = &surface.OwnerForm();
}

bool Component::ReadProperty(detail::PropertyReader& reader) { return reader.Unknown(); }

}  // namespace forms
