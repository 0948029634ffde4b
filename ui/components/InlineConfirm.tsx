import { useEffect, useId, useRef } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';

export interface InlineConfirmProps {
  readonly question: string;
  readonly yes: string;
  readonly no: string;
  readonly onYes: () => void;
  readonly onNo: () => void;
}

// The no answer takes the focus, so a stray Enter right after the question cannot say yes.
export function InlineConfirm({ question, yes, no, onYes, onNo }: InlineConfirmProps) {
  const id = useId();
  const group = useRef<HTMLDivElement>(null);
  const noButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    group.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    noButton.current?.focus();
  }, []);
  return (
    <Box ref={group} role="group" aria-labelledby={id} sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Typography id={id} variant="body2">
        {question}
      </Typography>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 2 }}>
        <Button variant="contained" color="error" onClick={onYes}>
          {yes}
        </Button>
        <Button ref={noButton} variant="outlined" onClick={onNo}>
          {no}
        </Button>
      </Box>
    </Box>
  );
}
