import { useId, useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { ToneChip } from '../../components/ToneChip';
import { visuallyHidden } from '../../components/visuallyHidden';
import { formatList, isolate, type Locale } from '../../locale';
import { controlSize } from '../../theme';
import { modelSourceText, progressOf } from './processingText';
import type { Checking, ProcessingRecord } from './records';

export type Act = (command: string, args?: Record<string, unknown>) => void;

const bar = { height: controlSize.progress } as const;
const note = { color: 'text.secondary' } as const;
const row = { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 } as const;

export function ModelCheckProgress({ checking, onStop }: { readonly checking: Checking; readonly onStop?: () => void }) {
  const { t } = useTranslation();
  const { percent, announced } = progressOf(checking.received, checking.total);
  const text = (p: number) =>
    t('settings.processing.found.checking', {
      model: isolate(checking.model),
      detail: isolate(checking.variant ?? ''),
      from: modelSourceText(t, checking.source),
      percent: p,
    });
  return (
    <Box data-found="checking" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={row}>
        <Typography variant="body2" sx={{ minWidth: 0, overflowWrap: 'anywhere' }}>
          {text(percent)}
        </Typography>
        {onStop ? (
          <Button variant="text" size="small" onClick={onStop} sx={{ flexShrink: 0 }}>
            {t('settings.processing.found.stop')}
          </Button>
        ) : null}
      </Box>
      <Box role="status" sx={visuallyHidden}>
        {text(announced)}
      </Box>
      <LinearProgress variant="determinate" value={percent} aria-label={t('settings.processing.found.checkProgress')} sx={bar} />
    </Box>
  );
}

// Shows the search as the record has it; decides nothing.
export function FoundModelsPanel({ view, act }: { readonly view: ProcessingRecord; readonly act: Act }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const listId = useId();
  const search = view.search;
  const stop = () => act('cancel_model_search');
  const done = search.kind === 'done' ? search : undefined;
  return (
    <Box data-processing="found" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      {search.kind === 'looking' ? (
        search.checking ? (
          <ModelCheckProgress checking={search.checking} onStop={stop} />
        ) : (
          <Box data-found="looking" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Box sx={row}>
              <Typography variant="body2" role="status">
                {t('settings.processing.found.looking')}
              </Typography>
              <Button variant="text" size="small" onClick={stop} sx={{ flexShrink: 0 }}>
                {t('settings.processing.found.stop')}
              </Button>
            </Box>
            <LinearProgress aria-label={t('settings.processing.found.looking')} sx={bar} />
          </Box>
        )
      ) : null}
      {done && done.unusable.length > 0 ? (
        <Box data-found="unusable">
          <Button variant="text" size="small" aria-expanded={open} aria-controls={listId} onClick={() => setOpen((was) => !was)}>
            {t('settings.processing.found.others', { count: done.unusable.length })}
          </Button>
          {open ? (
            <Box id={listId} role="list" sx={{ display: 'flex', flexDirection: 'column', gap: 1, paddingInlineStart: 3 }}>
              {done.unusable.map((model) => (
                <Box
                  key={model.path}
                  role="listitem"
                  data-found="other"
                  sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 1, minWidth: 0 }}
                >
                  <Typography variant="caption" sx={{ overflowWrap: 'anywhere' }}>
                    {model.model}
                  </Typography>
                  <ToneChip tone="neutral">{t(`settings.processing.found.reason.${model.reason ?? 'unreadable'}`)}</ToneChip>
                </Box>
              ))}
            </Box>
          ) : null}
        </Box>
      ) : null}
      {done && done.denied.length > 0 ? (
        <Typography variant="caption" component="p" data-found="denied" sx={{ ...note, overflowWrap: 'anywhere' }}>
          {t(view.asksFirst ? 'settings.processing.found.denied' : 'settings.processing.found.deniedOther', {
            folders: formatList(done.denied.map(isolate), i18n.language as Locale),
          })}
        </Typography>
      ) : null}
      {done?.stopped ? (
        <Typography variant="caption" component="p" data-found="stopped" sx={note}>
          {t('settings.processing.found.stopped')}
        </Typography>
      ) : null}
      {done && done.everywhere && !done.stopped && view.models.length === 0 && done.unusable.length === 0 ? (
        <Typography variant="caption" component="p" data-found="none" sx={note}>
          {t('settings.processing.found.none')}
        </Typography>
      ) : null}
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start', gap: 0.5 }}>
        <Button variant="outlined" size="small" disabled={search.kind === 'looking'} onClick={() => act('look_for_models', { everywhere: true })}>
          {t('settings.processing.found.look')}
        </Button>
        {view.asksFirst ? (
          <Typography variant="caption" component="p" sx={note}>
            {t('settings.processing.found.asksFirst')}
          </Typography>
        ) : null}
      </Box>
    </Box>
  );
}
