// Creates blocks by their header type name. Names not registered load as NiUnknown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nif/Object.h"

namespace kelvane {

class NiFactory {
public:
    virtual ~NiFactory() = default;
    /// A new block of the class with its default field values.
    virtual std::unique_ptr<NiObject> Create() const = 0;
    /// A new block read from the stream.
    virtual std::unique_ptr<NiObject> Load(NiInStream& s) const {
        auto block = Create();
        block->Get(s);
        return block;
    }
};

template <class T>
class NiFactoryType final : public NiFactory {
public:
    std::unique_ptr<NiObject> Create() const override { return std::make_unique<T>(); }
};

/// The registry: exact, case-sensitive type name to factory. The first insertion wins.
class NiFactoryRegistry {
public:
    template <class T>
    void Add(std::string_view name) {
        map_.try_emplace(std::string(name), std::make_shared<NiFactoryType<T>>());
    }
    /// Registers each class under its own type name, in the order given.
    template <class... T>
    void Add() {
        (Add<T>(T::kTypeName), ...);
    }
    std::shared_ptr<NiFactory> Find(std::string_view name) const {
        auto it = map_.find(std::string(name));
        return it == map_.end() ? nullptr : it->second;
    }
    size_t Size() const { return map_.size(); }
    const std::unordered_map<std::string, std::shared_ptr<NiFactory>>& Entries() const { return map_; }

private:
    std::unordered_map<std::string, std::shared_ptr<NiFactory>> map_;
};

/// The process-wide registry, filled once on first use (thread-safe).
const NiFactoryRegistry& Factories();
/// The factory for `typeName`, or none.
std::shared_ptr<NiFactory> GetFactory(std::string_view typeName);

// Each block family registers its classes; called once, in this order, by Factories().
void RegisterNodeBlocks(NiFactoryRegistry&);
void RegisterGeometryBlocks(NiFactoryRegistry&);
void RegisterShapeBlocks(NiFactoryRegistry&);
void RegisterSkinBlocks(NiFactoryRegistry&);
void RegisterShaderBlocks(NiFactoryRegistry&);
void RegisterExtraDataBlocks(NiFactoryRegistry&);
void RegisterAnimationBlocks(NiFactoryRegistry&);
void RegisterCollisionBlocks(NiFactoryRegistry&);
void RegisterParticleBlocks(NiFactoryRegistry&);

}  // namespace kelvane
